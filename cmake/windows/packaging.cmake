# The Windows packages, both of one folder: an installer (NSIS) and a portable
# zip. cpack in the build directory makes Vexor-<version>-win64.exe and .zip.

# The libraries vexor.exe and vexor-run.exe load besides Qt's (those come from
# app/gui): the compiler's runtime and the cross-built dependencies.
set(dll_dirs "")
foreach(prefix IN LISTS VEXOR_WINDOWS_PREFIXES)
  list(APPEND dll_dirs "${prefix}/bin")
endforeach()
foreach(pattern libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll libcurl*.dll zlib1.dll
                libpcre2-8*.dll libsodium*.dll sqlite3.dll)
  set(found "")
  foreach(dir IN LISTS dll_dirs)
    file(GLOB matches "${dir}/${pattern}")
    list(APPEND found ${matches})
  endforeach()
  list(REMOVE_DUPLICATES found)
  list(LENGTH found count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "Expected one ${pattern} in the Windows prefixes (${dll_dirs}), found: ${found}")
  endif()
  install(FILES ${found} DESTINATION .)
endforeach()

set(CPACK_GENERATOR NSIS ZIP)
set(CPACK_PACKAGE_NAME Vexor)
set(CPACK_PACKAGE_VENDOR Vexor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Vexor采集助手: batch administration and collection for video CMS sites")
set(CPACK_PACKAGE_FILE_NAME Vexor-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_INSTALL_DIRECTORY Vexor)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY Vexor)
set(CPACK_NSIS_DISPLAY_NAME "Vexor采集助手")
set(CPACK_NSIS_PACKAGE_NAME "Vexor采集助手")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_COMPRESSOR "/SOLID lzma")
set(CPACK_NSIS_MUI_ICON "${PROJECT_BINARY_DIR}/app/gui/icon/vexor.ico")
# Our own installer script (NSIS.template.in) lives here.
set(CPACK_MODULE_PATH "${CMAKE_CURRENT_LIST_DIR}")
set(CPACK_VEXOR_STRIP "${CMAKE_STRIP}")
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/strip_binaries.cmake"
                            "${CMAKE_CURRENT_LIST_DIR}/add_portable_marker.cmake")
include(CPack)
