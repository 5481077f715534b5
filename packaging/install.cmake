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
# Libraries are loaded, never run: no execute bit, as Debian wants them.
install(TARGETS ${KV_SHARED_LIBRARIES} ${KV_PLUGIN_LIBRARIES}
  LIBRARY DESTINATION ${KV_INSTALL_LIBDIR}
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# The installed programs and libraries find ours beside them, with no LD_LIBRARY_PATH.
kv_install_run_path(${CMAKE_INSTALL_BINDIR} "$ORIGIN/${KV_BIN_TO_LIBS}" kvvalmo kvcfg kvsimd)
kv_install_run_path(${KV_INSTALL_LIBDIR} "$ORIGIN" ${KV_SHARED_LIBRARIES} ${KV_PLUGIN_LIBRARIES})

install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/ DESTINATION ${KV_INSTALL_DATADIR})
install(DIRECTORY DESTINATION ${KV_INSTALL_DATADIR}/Plugins/Projects)

install(FILES ${CMAKE_CURRENT_LIST_DIR}/kvvalmo.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# The software centres' entry for the window: KV_RELEASE_DATE is this version's day.
set(KV_RELEASE_DATE 2027-01-01)
configure_file(${CMAKE_CURRENT_LIST_DIR}/kvvalmo.metainfo.xml.in
  ${CMAKE_BINARY_DIR}/org.example.kvvalmo.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/org.example.kvvalmo.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/kvvalmo.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# Drawn from the same shapes by make_icon_png.py.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/kvvalmo-64.png
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/64x64/apps RENAME kvvalmo.png)

# Who answers for the package: its Maintainer field, the copyright file's contact and the
# changelog's signature.
set(KV_PACKAGE_MAINTAINER "kvValmo developers <kvvalmo-devel@kvvalmo.example.org>"
  CACHE STRING "The Debian package's maintainer, as \"Name <address>\"")

# kv_gzip(<file> <destination>): installs <file> gzipped the way Debian wants it (best
# compression, no name or time stamp, so the same file makes the same bytes).
set(KV_GZIPPED)
function(kv_gzip file destination)
  get_filename_component(name ${file} NAME)
  set(out ${CMAKE_BINARY_DIR}/gzipped/${name})
  add_custom_command(OUTPUT ${out}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${file} ${out}
    COMMAND gzip -9nf ${out}
    DEPENDS ${file} VERBATIM)
  set(KV_GZIPPED ${KV_GZIPPED} ${out}.gz PARENT_SCOPE)
  install(FILES ${out}.gz DESTINATION ${destination})
endfunction()

foreach(program kvvalmo kvcfg kvsimd)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${program}.1.in ${CMAKE_BINARY_DIR}/${program}.1 @ONLY)
  kv_gzip(${CMAKE_BINARY_DIR}/${program}.1 ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

# What the man page and the programs' messages send a reader to, beside the copyright file and
# the changelog.
set(KV_DOCS_DIR ${CMAKE_INSTALL_DATADIR}/doc/kvvalmo)
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright ${CMAKE_BINARY_DIR}/copyright @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/copyright DESTINATION ${KV_DOCS_DIR})
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${CMAKE_BINARY_DIR}/changelog @ONLY)
kv_gzip(${CMAKE_BINARY_DIR}/changelog ${KV_DOCS_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${KV_DOCS_DIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs DESTINATION ${KV_DOCS_DIR}
  FILES_MATCHING PATTERN "*.md" PATTERN "*.json")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples DESTINATION ${KV_DOCS_DIR}
  FILES_MATCHING PATTERN "*.kvs")
add_custom_target(kv_gzipped ALL DEPENDS ${KV_GZIPPED})

# The dashboard as a service: the unit is not enabled on install; its listen address is set in
# /etc/default, a file the user's edits survive upgrades in.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/kvvalmo-dashboard.service DESTINATION lib/systemd/system)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/kvvalmo-dashboard.default DESTINATION /etc/default
  RENAME kvvalmo-dashboard)
file(WRITE ${CMAKE_BINARY_DIR}/conffiles "/etc/default/kvvalmo-dashboard\n")

# The Debian package: `./kv package`, or `cpack -G DEB` in a build folder.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kvvalmo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "kvValmo developers")
set(CPACK_PACKAGE_CONTACT "${KV_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "battery-gauge evaluation host with calibration and chemistry plug-ins")
# Debian's control lines are 80 characters at most.
set(CPACK_PACKAGE_DESCRIPTION "kvvalmo talks to a fuel-gauge chip through a Linux I2C adapter or
a built-in simulator. Its calibration plug-in calibrates the gauge; its
chemistry plug-in programs battery-chemistry tables into the gauge's data
flash. Scripts run it without a window.")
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
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/conffiles
  ${CMAKE_CURRENT_LIST_DIR}/postinst ${CMAKE_CURRENT_LIST_DIR}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
