# What `cmake --install` and the Debian package put where: the programs in bin/, our shared
# libraries, the plug-ins and the reader library in lib/kvvalmo/, the sample installation that
# each user's host folder is made from in share/kvvalmo/, and the desktop entry, icon and man
# page. Included from the top-level list, after every target exists.

# The host refuses plug-ins that others can write, so nothing installed is, whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Every shared library of ours, found in the build's folders: the host and the plug-ins need
# them at run time, and a new one must not be left out.
function(kv_shared_libraries out folder)
  get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  set(found)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL SHARED_LIBRARY)
      list(APPEND found ${target})
    endif()
  endforeach()
  foreach(subfolder IN LISTS subfolders)
    kv_shared_libraries(more ${subfolder})
    list(APPEND found ${more})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

kv_shared_libraries(KV_SHARED_LIBRARIES ${PROJECT_SOURCE_DIR})
list(REMOVE_ITEM KV_SHARED_LIBRARIES ${KV_PLUGIN_LIBRARIES})

# kv_install_run_path(<folder> <run path> <target>...): the run path of the installed copies in
# <folder>. CMake's own change at install leaves empty entries in the build tree's copies (the
# room it keeps for the change, and one more), and the loader reads an empty entry as the working
# folder, so that a libstdc++.so.6 found there would be loaded. So the build tree's copies name
# the build's library folder alone, spelled long enough to hold the installed run path, and the
# install writes that over it. Call it after the targets' install().
function(kv_install_run_path folder run_path)
  set(room ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
  string(LENGTH "${run_path}" need)
  string(LENGTH "${room}" have)
  while(have LESS need)
    string(APPEND room "/.")
    math(EXPR have "${have} + 2")
  endwhile()
  string(REPLACE "$" "\\$" quoted "${run_path}")
  foreach(target IN LISTS ARGN)
    set_target_properties(${target} PROPERTIES BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "${room}")
    install(CODE "file(RPATH_SET FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${folder}/\
$<TARGET_FILE_NAME:${target}>\" NEW_RPATH \"${quoted}\")")
  endforeach()
endfunction()

# A user's host folder links to the plug-ins, so their $ORIGIN is that folder, not ours. With an
# old-style run path on the program and none of the new style on the plug-ins, the loader
# looks for what a plug-in needs in the program's folder as well.
target_link_options(kvvalmo PRIVATE -Wl,--disable-new-dtags)
foreach(plugin IN LISTS KV_PLUGIN_LIBRARIES)
  target_link_options(${plugin} PRIVATE -Wl,--disable-new-dtags)
endforeach()

install(TARGETS kvvalmo kvcfg kvsimd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS ${KV_SHARED_LIBRARIES} ${KV_PLUGIN_LIBRARIES}
  LIBRARY DESTINATION ${KV_INSTALL_LIBDIR}
  PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)
# The installed programs and libraries find ours beside them, with no LD_LIBRARY_PATH.
kv_install_run_path(${CMAKE_INSTALL_BINDIR} "$ORIGIN/${KV_BIN_TO_LIBS}" kvvalmo kvcfg kvsimd)
kv_install_run_path(${KV_INSTALL_LIBDIR} "$ORIGIN" ${KV_SHARED_LIBRARIES} ${KV_PLUGIN_LIBRARIES})

install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/ DESTINATION ${KV_INSTALL_DATADIR})
install(DIRECTORY DESTINATION ${KV_INSTALL_DATADIR}/Plugins/Projects)

install(FILES ${CMAKE_CURRENT_LIST_DIR}/kvvalmo.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/kvvalmo.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# Drawn from the same shapes by make_icon_png.py.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/kvvalmo-64.png
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/64x64/apps RENAME kvvalmo.png)
configure_file(${CMAKE_CURRENT_LIST_DIR}/kvvalmo.1.in ${CMAKE_BINARY_DIR}/kvvalmo.1 @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/kvvalmo.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The Debian package: `./kv package`, or `cpack -G DEB` in a build folder.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kvvalmo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "kvValmo developers")
set(CPACK_PACKAGE_CONTACT "kvValmo developers <kvvalmo@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "battery-gauge evaluation host with calibration and chemistry plug-ins")
set(CPACK_PACKAGE_DESCRIPTION
  "kvvalmo talks to a fuel-gauge chip through a Linux I2C adapter or a built-in simulator. \
Its calibration plug-in calibrates the gauge; its chemistry plug-in programs battery-chemistry \
tables into the gauge's data flash. Scripts run it without a window.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_INSTALL_PREFIX}/${KV_INSTALL_LIBDIR})
# The meters are read through libsigrok (dpkg-shlibdeps finds it too, in a build that links
# it); sigrok-cli is how a user finds the text that names a meter.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsigrok4")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "sigrok-cli")
# Ours replace the ldconfig calls CPack would add: lib/kvvalmo is no folder of the loader's.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/postinst
  ${CMAKE_CURRENT_LIST_DIR}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
