# The Windows version resource (VERSIONINFO) of a DLL or program, generated
# from project(VERSION) and compiled by mingw-w64's windres, so that
# Explorer's Properties and an installer see the version, the product and
# the licence.
#
#   zocalorix_version_resource(<target> <description> <internal name>)
#
# The original file name is the target's output name.
function(zocalorix_version_resource target description internal_name)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(ZOCALORIX_RC_FILE_TYPE VFT_APP)
    set(ZOCALORIX_RC_FILE_NAME ${target}${CMAKE_EXECUTABLE_SUFFIX})
  else()
    set(ZOCALORIX_RC_FILE_TYPE VFT_DLL)
    set(ZOCALORIX_RC_FILE_NAME ${target}${CMAKE_SHARED_LIBRARY_SUFFIX})
  endif()
  set(ZOCALORIX_RC_DESCRIPTION "${description}")
  set(ZOCALORIX_RC_INTERNAL_NAME "${internal_name}")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
