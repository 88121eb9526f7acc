# The project's version for the code: the generated header ProjectVersion.h (plain #defines, so
# windres can read it for a VERSIONINFO block too) on the interface target project_version.
configure_file(${CMAKE_CURRENT_LIST_DIR}/ProjectVersion.h.in
  ${CMAKE_BINARY_DIR}/generated/ProjectVersion.h @ONLY)
add_library(project_version INTERFACE)
target_include_directories(project_version INTERFACE ${CMAKE_BINARY_DIR}/generated)
