# Run by CPack before it packs the staged files: the compiler's runtime DLLs
# come with their debugging symbols (libstdc++ alone is over 20 MB of them),
# which users have no use for.
file(GLOB_RECURSE binaries "${CPACK_TEMPORARY_DIRECTORY}/*.exe" "${CPACK_TEMPORARY_DIRECTORY}/*.dll")
foreach(binary IN LISTS binaries)
  execute_process(COMMAND "${CPACK_VEXOR_STRIP}" --strip-unneeded "${binary}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "Could not strip ${binary}")
  endif()
endforeach()
