# Install rules, the pkg-config and CMake package files, man pages and the
# Debian packages (CPack). Two components: "runtime" (the plug-in and both
# tools) and "dev" (the public header, the package files and the example).
include(CMakePackageConfigHelpers)

set(ZOCALORIX_PLUGIN_FILE_NAME
    ${CMAKE_SHARED_LIBRARY_PREFIX}MetadataModelZoCalorix${CMAKE_SHARED_LIBRARY_SUFFIX})
set(ZOCALORIX_RUNTIME_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/zocalorix-plugin)
set(ZOCALORIX_DEV_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/zocalorix-plugin-dev)
set(ZOCALORIX_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ZoCalorixPlugin)
set(ZOCALORIX_MAINTAINER "MetadataModelZoCalorix developers <zocalorix@example.org>")

# Unversioned: hosts load the plug-in by this exact name.
install(TARGETS MetadataModelZoCalorix
        LIBRARY DESTINATION ${ZOCALORIX_PLUGIN_INSTALL_DIR} COMPONENT runtime)
install(FILES ${ZOCALORIX_PUBLIC_HEADERS}
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zocalorix COMPONENT dev)

# pkg-config has no notion of a relocated prefix, so the file is written at
# install time, for the prefix that the install actually uses.
configure_file(${CMAKE_CURRENT_LIST_DIR}/write_pkg_config.cmake.in
               ${CMAKE_CURRENT_BINARY_DIR}/write_pkg_config.cmake @ONLY)
install(SCRIPT ${CMAKE_CURRENT_BINARY_DIR}/write_pkg_config.cmake COMPONENT dev)

configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/ZoCalorixPluginConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/ZoCalorixPluginConfig.cmake
  INSTALL_DESTINATION ${ZOCALORIX_CMAKE_INSTALL_DIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR ZOCALORIX_PLUGIN_INSTALL_DIR)
# The binary interface of 2.x has not changed since 2.0. The plug-in is
# 64-bit: a 32-bit project, which could not load it, does not find it.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/ZoCalorixPluginConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/ZoCalorixPluginConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/ZoCalorixPluginConfigVersion.cmake
        DESTINATION ${ZOCALORIX_CMAKE_INSTALL_DIR} COMPONENT dev)

# The example's sources only, not a build made inside its folder.
install(FILES ${PROJECT_SOURCE_DIR}/examples/minimal_host/CMakeLists.txt
              ${PROJECT_SOURCE_DIR}/examples/minimal_host/main.cpp
        DESTINATION ${ZOCALORIX_DEV_DOCDIR}/examples/minimal_host COMPONENT dev)

# Debian wants a copyright file and a compressed changelog in every package's
# documentation folder; the changelog is made from CHANGELOG.md.
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog.gz
  COMMAND ${CMAKE_COMMAND} -DVERSION=${PROJECT_VERSION} -DINPUT=${PROJECT_SOURCE_DIR}/CHANGELOG.md
          -DPACKAGE=zocalorix-plugin "-DMAINTAINER=${ZOCALORIX_MAINTAINER}"
          -DOUTPUT=${CMAKE_CURRENT_BINARY_DIR}/doc/changelog -P
          ${CMAKE_CURRENT_LIST_DIR}/debian_changelog.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${CMAKE_CURRENT_LIST_DIR}/debian_changelog.cmake
  COMMENT "Debian changelog from CHANGELOG.md"
  VERBATIM)
set(ZOCALORIX_DOC_OUTPUTS ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog.gz)
foreach(docdir_component ${ZOCALORIX_RUNTIME_DOCDIR}:runtime ${ZOCALORIX_DEV_DOCDIR}:dev)
  string(REPLACE ":" ";" docdir_component ${docdir_component})
  list(GET docdir_component 0 docdir)
  list(GET docdir_component 1 component)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog.gz
          DESTINATION ${docdir} COMPONENT ${component})
endforeach()
# The documents keep the tree's layout, so that their links resolve where
# they are installed; README.md's links to what is installed under another
# name are rewritten at install time.
install(FILES ${PROJECT_SOURCE_DIR}/docs/tools.md ${PROJECT_SOURCE_DIR}/docs/reliability.md
              ${PROJECT_SOURCE_DIR}/docs/performance.md ${PROJECT_SOURCE_DIR}/docs/windows.md
        DESTINATION ${ZOCALORIX_RUNTIME_DOCDIR}/docs COMPONENT runtime)
# The screenshots the documents show (written by tests/host/web_view_test.py).
file(GLOB ZOCALORIX_DOC_IMAGES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/images/*.png)
install(FILES ${ZOCALORIX_DOC_IMAGES}
        DESTINATION ${ZOCALORIX_RUNTIME_DOCDIR}/docs/images COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/tools/simulator/README.md
        DESTINATION ${ZOCALORIX_RUNTIME_DOCDIR}/tools/simulator COMPONENT runtime)
configure_file(${CMAKE_CURRENT_LIST_DIR}/install_readme.cmake.in
               ${CMAKE_CURRENT_BINARY_DIR}/install_readme.cmake @ONLY)
install(SCRIPT ${CMAKE_CURRENT_BINARY_DIR}/install_readme.cmake COMPONENT runtime)

# The Windows host ships in the zip (scripts/build-windows.sh), without man pages.
if(ZOCALORIX_TOOLS AND NOT WIN32)
  install(TARGETS zocalorix-host zocalorix-sim
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  # Man pages from cmake/man/, refused when one misses a flag of the tool's
  # own --help, so they cannot fall behind the flags. They are written at
  # install time, for the prefix that the install actually uses: the
  # installed host's default plug-in lies below it.
  foreach(tool zocalorix-host zocalorix-sim)
    set(page ${CMAKE_CURRENT_BINARY_DIR}/man/${tool}.1.gz)
    install(
      CODE "execute_process(
        COMMAND \"${CMAKE_COMMAND}\" \"-DTOOL=$<TARGET_FILE:${tool}>\" -DNAME=${tool}
                -DVERSION=${PROJECT_VERSION} \"-DOUTPUT=${page}\"
                \"-DBUILD_PLUGIN=$<TARGET_FILE:MetadataModelZoCalorix>\"
                \"-DINSTALLED_PLUGIN=\${CMAKE_INSTALL_PREFIX}/${ZOCALORIX_PLUGIN_INSTALL_DIR}/${ZOCALORIX_PLUGIN_FILE_NAME}\"
                \"-DDOC_DIR=\${CMAKE_INSTALL_PREFIX}/${ZOCALORIX_RUNTIME_DOCDIR}\"
                -P \"${CMAKE_CURRENT_LIST_DIR}/man_page.cmake\"
        RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR \"the man page of ${tool} failed\")
      endif()
      file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1\"
           TYPE FILE FILES \"${page}\")"
      COMPONENT runtime)
  endforeach()
endif()
add_custom_target(zocalorix_docs ALL DEPENDS ${ZOCALORIX_DOC_OUTPUTS})

# Debian packages: scripts/package.sh configures for /usr and runs cpack.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zocalorix-plugin)
set(CPACK_PACKAGE_VENDOR "MetadataModelZoCalorix developers")
set(CPACK_PACKAGE_CONTACT "${ZOCALORIX_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/strip_packaged.cmake)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME zocalorix-plugin)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION video)
# Only what no link shows is named by hand: the chart library that the
# reference host's live view serves from /usr/share/javascript.
# dpkg-shlibdeps computes the rest.
set(ZOCALORIX_DEB_EXTRA_DEPENDS "libjs-dygraphs" CACHE STRING
    "Debian packages the plug-in package needs beyond its shared libraries")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "${ZOCALORIX_DEB_EXTRA_DEPENDS}")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
"ZoCalorix thermal-camera metadata plug-in for video-management hosts
The plug-in polls a ZoCalorix thermal-camera server over HTTP and hands
each camera's temperature reading to the host as a text transaction on
its metadata channels. A reading at or above a channel's upper limit
carries the channel's alarm keyword, for fever screening.
.
This package holds the plug-in, which hosts load by path, the reference
host zocalorix-host and the stand-in thermal server zocalorix-sim.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME zocalorix-plugin-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_COMPONENT_DEV_DESCRIPTION
"ZoCalorix thermal-camera metadata plug-in: host development files
The public header of the plug-in's host interface, its pkg-config file
(zocalorix-plugin) and CMake package (ZoCalorixPlugin), which also give
the installed plug-in's path, and a minimal example host.")

include(CPack)
