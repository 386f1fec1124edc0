# Run by CPack before it packs the staged files: the zip gets a "portable"
# file next to vexor.exe, so that copy keeps its settings in its own folder.
# The installer has none: an installed program keeps them in the user's profile.
if(CPACK_GENERATOR STREQUAL "ZIP")
  file(GLOB_RECURSE programs "${CPACK_TEMPORARY_DIRECTORY}/vexor.exe")
  if(NOT programs)
    message(FATAL_ERROR "vexor.exe is not in ${CPACK_TEMPORARY_DIRECTORY}")
  endif()
  get_filename_component(folder "${programs}" DIRECTORY)
  file(WRITE "${folder}/portable" "有此文件时, 程序把站点列表等设置保存在本文件夹。\r\n")
endif()
