# Standalone Asio, header-only: on the compiler's include path, or in ASIO_INCLUDE_DIR. When
# cross-compiling that is the build machine's folder, so it is seen through a folder that holds
# only Asio's headers, and no other header of the build machine can slip in.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(asio INTERFACE)
if(CMAKE_CROSSCOMPILING)
  set(asio_headers ${CMAKE_BINARY_DIR}/asio-headers)
  file(MAKE_DIRECTORY ${asio_headers})
  file(CREATE_LINK ${ASIO_INCLUDE_DIR}/asio ${asio_headers}/asio SYMBOLIC)
  file(CREATE_LINK ${ASIO_INCLUDE_DIR}/asio.hpp ${asio_headers}/asio.hpp SYMBOLIC)
  target_include_directories(asio SYSTEM INTERFACE ${asio_headers})
endif()
target_compile_definitions(asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
if(WIN32)
  target_link_libraries(asio INTERFACE ws2_32 mswsock)
endif()
