# Built-in preset data: the files under sites/data/ are compiled into
# vexor_core as byte arrays, so the program needs no data files beside it.
# Included by the top-level CMakeLists; also runs itself with -P to write the
# generated source, so an edited data file is re-embedded on the next build.

if(CMAKE_SCRIPT_MODE_FILE)
  set(body "// Generated from sites/data/ by cmake/embed.cmake; do not edit.\n")
  string(APPEND body "#include \"sites/preset_data.h\"\n\nnamespace vexor {\nnamespace {\n")
  set(lookup "")
  set(index 0)
  string(REPLACE "|" ";" inputs "${INPUTS}")
  foreach(input IN LISTS inputs)
    get_filename_component(name "${input}" NAME)
    file(READ "${input}" hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    # A trailing zero keeps an empty file a legal array; it is not counted.
    string(APPEND body "const unsigned char file${index}[] = {${bytes}0};\n")
    string(APPEND lookup "  if (name == \"${name}\") return {reinterpret_cast<const char*>(file${index}), sizeof file${index} - 1};\n")
    math(EXPR index "${index} + 1")
  endforeach()
  string(APPEND body "}  // namespace\n\nstd::string_view presetDataFile(std::string_view name) {\n${lookup}  return {};\n}\n\n}  // namespace vexor\n")
  file(WRITE "${OUTPUT}.new" "${body}")
  file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${OUTPUT}.new")
  return()
endif()

set(VEXOR_PRESET_DATA_FILES
  ${CMAKE_CURRENT_SOURCE_DIR}/sites/data/category_sql_1.sql
  ${CMAKE_CURRENT_SOURCE_DIR}/sites/data/category_sql_2.sql
  ${CMAKE_CURRENT_SOURCE_DIR}/sites/data/binding_1.txt
  ${CMAKE_CURRENT_SOURCE_DIR}/sites/data/binding_2.txt
  ${CMAKE_CURRENT_SOURCE_DIR}/sites/data/players.txt
  ${CMAKE_CURRENT_SOURCE_DIR}/sites/data/stations.txt)
set(VEXOR_PRESET_DATA_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/generated/preset_data.cpp)
# "|" separates the files: a list would be split up on its way to the command.
string(REPLACE ";" "|" VEXOR_PRESET_DATA_INPUTS "${VEXOR_PRESET_DATA_FILES}")
add_custom_command(
  OUTPUT ${VEXOR_PRESET_DATA_SOURCE}
  COMMAND ${CMAKE_COMMAND} "-DINPUTS=${VEXOR_PRESET_DATA_INPUTS}" -DOUTPUT=${VEXOR_PRESET_DATA_SOURCE}
          -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${VEXOR_PRESET_DATA_FILES} ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Embedding the built-in preset data"
  VERBATIM)
target_sources(vexor_core PRIVATE ${VEXOR_PRESET_DATA_SOURCE})
