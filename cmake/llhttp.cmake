# llhttp: an installed CMake package wins; otherwise build Debian's node-llhttp sources.
find_package(llhttp QUIET CONFIG)
if(TARGET llhttp::llhttp_static)
  add_library(llhttp_static ALIAS llhttp::llhttp_static)
elseif(TARGET llhttp::llhttp)
  add_library(llhttp_static ALIAS llhttp::llhttp)
else()
  find_path(LLHTTP_SOURCE_DIR llhttp.c api.c http.c PATHS /usr/share/llhttp NO_DEFAULT_PATH REQUIRED)
  find_path(LLHTTP_INCLUDE_DIR llhttp.h PATHS /usr/share/include/llhttp /usr/include REQUIRED)

  # llhttp 8.1 (Debian 12) takes the ";" after a chunk extension's token value for the end of the
  # extensions, so "1;a=b;c" fails as an invalid chunk size, although RFC 9112 (7.1.1) allows any
  # number of extensions. Later llhttp goes on to the next extension there, as it already does
  # after a quoted value; the copy built here is given that one step (both of the generated
  # parser's copies: the step itself and its resumption after a pause). Sources that do not hold
  # the faulty step are built as they are.
  file(READ ${LLHTTP_SOURCE_DIR}/llhttp.c llhttp_source)
  set(after_token_value_faulty "goto s_n_llhttp__internal__n_chunk_size_otherwise;
        case 21:
          goto s_n_llhttp__internal__n_pause_9;")
  set(after_token_value_sound "goto s_n_llhttp__internal__n_chunk_extensions;
        case 21:
          goto s_n_llhttp__internal__n_pause_9;")
  set(resumed_faulty "\"on_chunk_extension_value pause\";
    state->error_pos = (const char*) p;
    state->_current = (void*) (intptr_t) s_n_llhttp__internal__n_chunk_size_otherwise;")
  set(resumed_sound "\"on_chunk_extension_value pause\";
    state->error_pos = (const char*) p;
    state->_current = (void*) (intptr_t) s_n_llhttp__internal__n_chunk_extensions;")
  string(REPLACE "${after_token_value_faulty}" "${after_token_value_sound}" llhttp_source
                 "${llhttp_source}")
  string(REPLACE "${resumed_faulty}" "${resumed_sound}" llhttp_source "${llhttp_source}")
  set(llhttp_built_source ${CMAKE_CURRENT_BINARY_DIR}/llhttp-source/llhttp.c)
  # Replaced only when it changes, so that a new configure does not rebuild it.
  file(WRITE ${llhttp_built_source}.new "${llhttp_source}")
  file(COPY_FILE ${llhttp_built_source}.new ${llhttp_built_source} ONLY_IF_DIFFERENT)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${LLHTTP_SOURCE_DIR}/llhttp.c)

  add_library(llhttp_static STATIC
    ${llhttp_built_source} ${LLHTTP_SOURCE_DIR}/api.c ${LLHTTP_SOURCE_DIR}/http.c)
  target_include_directories(llhttp_static SYSTEM PUBLIC ${LLHTTP_INCLUDE_DIR})
  # Plain C: nothing for Qt's code generators to look at.
  set_target_properties(llhttp_static PROPERTIES POSITION_INDEPENDENT_CODE ON AUTOMOC OFF)
endif()
