# vexor.exe on Windows: a windowed program with its icon, version information
# and manifest, installed in one folder with the Qt libraries it loads.
set_target_properties(vexor PROPERTIES WIN32_EXECUTABLE TRUE)

# The icon, drawn from the same SVG the Linux desktop entry uses.
find_program(VEXOR_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(VEXOR_IMAGEMAGICK_CONVERT convert REQUIRED)
set(icon_dir ${CMAKE_CURRENT_BINARY_DIR}/icon)
set(VEXOR_ICON_FILE ${icon_dir}/vexor.ico)
set(icon_pngs "")
set(icon_commands "")
foreach(size 16 20 24 32 40 48 64 256)
  list(APPEND icon_pngs ${icon_dir}/vexor-${size}.png)
  list(APPEND icon_commands COMMAND ${VEXOR_RSVG_CONVERT} -w ${size} -h ${size}
       -o ${icon_dir}/vexor-${size}.png ${CMAKE_CURRENT_SOURCE_DIR}/vexor.svg)
endforeach()
add_custom_command(OUTPUT ${VEXOR_ICON_FILE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${icon_dir}
  ${icon_commands}
  COMMAND ${VEXOR_IMAGEMAGICK_CONVERT} ${icon_pngs} ${VEXOR_ICON_FILE}
  DEPENDS vexor.svg
  COMMENT "Drawing the program icon"
  VERBATIM)

# The manifest: per-monitor DPI awareness, no elevation, the system's code page.
set(VEXOR_MANIFEST_FILE ${CMAKE_CURRENT_SOURCE_DIR}/windows/vexor.manifest)
configure_file(windows/manifest.rc.in ${CMAKE_CURRENT_BINARY_DIR}/manifest.rc @ONLY)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/manifest.rc PROPERTIES
                            OBJECT_DEPENDS ${VEXOR_MANIFEST_FILE})
# Linked into the GUI tests as well, so they run as the program does.
add_library(vexor_manifest OBJECT ${CMAKE_CURRENT_BINARY_DIR}/manifest.rc)

configure_file(windows/vexor.rc.in ${CMAKE_CURRENT_BINARY_DIR}/vexor.rc @ONLY)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/vexor.rc PROPERTIES
                            OBJECT_DEPENDS ${VEXOR_ICON_FILE})
target_sources(vexor PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/vexor.rc ${VEXOR_ICON_FILE})
target_link_libraries(vexor PRIVATE vexor_manifest)

# One folder: the program, Qt's libraries and the two plugins it loads (the
# other libraries come from cmake/packaging.cmake).
install(TARGETS vexor RUNTIME DESTINATION ${VEXOR_PROGRAM_DESTINATION})
install(FILES $<TARGET_FILE:Qt6::Core> $<TARGET_FILE:Qt6::Gui> $<TARGET_FILE:Qt6::Widgets>
        DESTINATION .)
install(FILES $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin> DESTINATION platforms)
install(FILES $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin> DESTINATION styles)
