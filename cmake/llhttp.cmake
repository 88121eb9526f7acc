# llhttp: an installed CMake package wins; otherwise build Debian's node-llhttp sources.
find_package(llhttp QUIET CONFIG)
if(TARGET llhttp::llhttp_static)
  add_library(llhttp_static ALIAS llhttp::llhttp_static)
elseif(TARGET llhttp::llhttp)
  add_library(llhttp_static ALIAS llhttp::llhttp)
else()
  find_path(LLHTTP_SOURCE_DIR llhttp.c api.c http.c PATHS /usr/share/llhttp NO_DEFAULT_PATH REQUIRED)
  find_path(LLHTTP_INCLUDE_DIR llhttp.h PATHS /usr/share/include/llhttp /usr/include REQUIRED)
  add_library(llhttp_static STATIC
    ${LLHTTP_SOURCE_DIR}/llhttp.c ${LLHTTP_SOURCE_DIR}/api.c ${LLHTTP_SOURCE_DIR}/http.c)
  target_include_directories(llhttp_static SYSTEM PUBLIC ${LLHTTP_INCLUDE_DIR})
  # Plain C: nothing for Qt's code generators to look at.
  set_target_properties(llhttp_static PROPERTIES POSITION_INDEPENDENT_CODE ON AUTOMOC OFF)
endif()
