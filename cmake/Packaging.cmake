# The Debian packages blockupload (the program) and blockupload-server (the server and its
# systemd unit), made by CPack's DEB generator from one build: `cpack` in the package preset's
# tree, as scripts/package.sh does. Both take their version from project(VERSION ...).
include(GNUInstallDirs)

set(APP_ID org.example.blockupload)
set(PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)
# Debian wants 0755 folders whatever the builder's umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The release date of the metainfo is that of the changelog's top entry, which must be this
# version's: the version is set once, here in CMake, and the changelog only follows it.
file(STRINGS ${PACKAGING_DIR}/debian/changelog changelog_lines)
list(GET changelog_lines 0 changelog_top)
if(NOT changelog_top MATCHES "^blockupload \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog starts with '${changelog_top}': "
    "its top entry must be for version ${PROJECT_VERSION}, the project's")
endif()
foreach(line ${changelog_lines})
  if(line MATCHES "^ -- .*  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
    set(day ${CMAKE_MATCH_1})
    set(month_name ${CMAKE_MATCH_2})
    set(year ${CMAKE_MATCH_3})
    break()
  endif()
endforeach()
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND months "${month_name}" month_index)
if(month_index LESS 0)
  message(FATAL_ERROR "packaging/debian/changelog: no date in the top entry's trailer line")
endif()
math(EXPR month "${month_index} + 1")
string(LENGTH "${day}" day_length)
if(day_length EQUAL 1)
  set(day 0${day})
endif()
if(month LESS 10)
  set(month 0${month})
endif()
set(RELEASE_DATE ${year}-${month}-${day})

configure_file(${PACKAGING_DIR}/${APP_ID}.metainfo.xml.in ${PACKAGING_OUT}/${APP_ID}.metainfo.xml
  @ONLY)

# Man pages and changelogs go in gzip'd with -n: no name or time stamp, the same bytes each build.
find_program(GZIP gzip REQUIRED)
set(compressed)
function(add_gzipped source output)
  add_custom_command(OUTPUT ${output}
    COMMAND sh -c "\"${GZIP}\" -9nc \"$1\" > \"$2\"" sh ${source} ${output}
    DEPENDS ${source}
    VERBATIM)
  set(compressed ${compressed} ${output} PARENT_SCOPE)
endfunction()
foreach(page blockupload blockupload-server)
  configure_file(${PACKAGING_DIR}/man/${page}.1 ${PACKAGING_OUT}/man/${page}.1 @ONLY)
  add_gzipped(${PACKAGING_OUT}/man/${page}.1 ${PACKAGING_OUT}/man/${page}.1.gz)
endforeach()
add_gzipped(${PACKAGING_DIR}/debian/changelog ${PACKAGING_OUT}/changelog.gz)

set(icon_sizes 16 22 24 32 48 64 128 256 512)
render_app_icon(SIZES ${icon_sizes} OUTPUT_DIR ${PACKAGING_OUT}/hicolor OUTPUT_FILES icon_files)
add_custom_target(packaging_files ALL DEPENDS ${compressed} ${icon_files})

# The program.
install(TARGETS blockupload RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
install(FILES ${PACKAGING_DIR}/${APP_ID}.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT program)
install(FILES ${PACKAGING_OUT}/${APP_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT program)
install(FILES ${APP_ICON_SOURCE}
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT program)
foreach(size ${icon_sizes})
  install(FILES ${PACKAGING_OUT}/hicolor/${size}/blockupload.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps COMPONENT program)
endforeach()
install(FILES ${PACKAGING_OUT}/man/blockupload.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)

# The server.
install(TARGETS blockupload-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)
install(FILES ${PACKAGING_OUT}/man/blockupload-server.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT server)
install(FILES ${PACKAGING_DIR}/blockupload-server.service
  DESTINATION lib/systemd/system COMPONENT server)
# The administrator's first page: starting the service, its drop-in, the token, the log.
install(FILES ${PACKAGING_DIR}/debian/blockupload-server.README.Debian
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/blockupload-server RENAME README.Debian
  COMPONENT server)

foreach(component program server)
  if(component STREQUAL program)
    set(package blockupload)
  else()
    set(package blockupload-server)
  endif()
  install(FILES ${PACKAGING_DIR}/debian/copyright ${PACKAGING_OUT}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program server)
set(CPACK_PACKAGE_NAME blockupload)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Blockupload maintainers <maintainers@blockupload.example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_SOURCE_DIR}/build/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE blockupload)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${PROJECT_HOMEPAGE_URL})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Each package's description starts with its own synopsis line: with no DESCRIPTION in project(),
# CPack adds no summary line of its own in front.
set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME blockupload)
# The window needs Qt's X11 or Wayland platform plugin, which no library links.
set(CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS "qt6-qpa-plugins")
# https addresses are checked against the system's trust store, which ca-certificates fills.
set(CPACK_DEBIAN_PROGRAM_PACKAGE_RECOMMENDS
  "ca-certificates, qt6-translations-l10n, fonts-wqy-microhei | fonts-noto-cjk")
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SUGGESTS "blockupload-server")
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION
"upload a file to a web server in resumable blocks
A desktop program with one window that uploads one local file to an HTTP or
HTTPS server in blocks of at most 102400 bytes, one form post per block, so
that an interrupted upload continues from the last block the server
accepted. Pause keeps the position, Cancel forgets it, and a failed block
can be sent again.")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME blockupload-server)
# The unit's ExecReload (a renewed TLS certificate) sends SIGHUP with /bin/kill.
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "procps")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
  ${PACKAGING_DIR}/debian/server/postinst ${PACKAGING_DIR}/debian/server/prerm
  ${PACKAGING_DIR}/debian/server/postrm)
set(CPACK_DEBIAN_SERVER_DESCRIPTION
"reference server for resumable block uploads
The upload server of blockupload: it takes the program's block posts and
reassembles each file under its root, keeping partial uploads so that an
upload continues after a break or a restart. Comes with a sandboxed systemd
service that listens on 127.0.0.1 as a dynamic user and keeps its uploads
in /var/lib/blockupload-server.")

include(CPack)
