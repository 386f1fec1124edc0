# Whether the programs link a library (by its imported target): gumbo and
# libpsl go into the packages once the code that parses pages links them, as
# a DLL nothing loads would fail the Windows package's check.
function(vexor_programs_link library result)
  set(linked FALSE)
  foreach(target vexor_core vexor_console vexor_app vexor-run vexor)
    if(TARGET ${target})
      get_target_property(links ${target} LINK_LIBRARIES)
      if(links AND "${library}" IN_LIST links)
        set(linked TRUE)
      endif()
    endif()
  endforeach()
  set(${result} ${linked} PARENT_SCOPE)
endfunction()

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows/packaging.cmake)
  return()
endif()

# A .deb of the installed program: scripts/package.sh, or cpack -G DEB in a build directory.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vexor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Vexor采集助手: batch administration and collection for video CMS sites")
set(CPACK_PACKAGE_CONTACT "Vexor <support@vexor.example.com>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Vexor <support@vexor.example.com>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libqt6widgets6, libqt6gui6, libqt6core6, qt6-qpa-plugins, libcurl4, libpcre2-8-0, libsodium23, libsqlite3-0, passwd")
vexor_programs_link(PkgConfig::GUMBO links_gumbo)
vexor_programs_link(PkgConfig::PSL links_psl)
if(links_gumbo)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libgumbo1")
endif()
if(links_psl)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libpsl5")
endif()
# Without a CJK font every Chinese caption is a row of boxes.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-microhei")
# scripts/package.sh builds it from a Release build; stripped, the binaries
# are a fraction of their size.
set(CPACK_STRIP_FILES ON)
# The services' system user and its directory.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/debian/postinst ${CMAKE_CURRENT_LIST_DIR}/debian/prerm
    ${CMAKE_CURRENT_LIST_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_INSTALL_DIRECTORY /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
