# The application's icon, rendered from packaging/icons/blockupload.svg by rsvg-convert, so the
# window, the icon theme and the Windows resource all show the same picture.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
set(APP_ICON_SOURCE ${PROJECT_SOURCE_DIR}/packaging/icons/blockupload.svg)

# Renders the icon as SIZE x SIZE PNG files under OUTPUT_DIR/<size>/blockupload.png; the list of
# files goes to the variable named by OUTPUT_FILES. Call it in the folder of the target that uses
# them: a custom command's outputs are known only there.
function(render_app_icon)
  cmake_parse_arguments(ICON "" "OUTPUT_DIR;OUTPUT_FILES" "SIZES" ${ARGN})
  set(files)
  foreach(size ${ICON_SIZES})
    set(png ${ICON_OUTPUT_DIR}/${size}/blockupload.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${ICON_OUTPUT_DIR}/${size}
      COMMAND ${RSVG_CONVERT} --width ${size} --height ${size} --output ${png} ${APP_ICON_SOURCE}
      DEPENDS ${APP_ICON_SOURCE}
      COMMENT "Rendering the application icon at ${size} px"
      VERBATIM)
    list(APPEND files ${png})
  endforeach()
  set(${ICON_OUTPUT_FILES} ${files} PARENT_SCOPE)
endfunction()

# Embeds the icon in TARGET as the Qt resources :/icons/<size>/blockupload.png.
function(add_app_icon_resource target)
  set(sizes 16 32 48 256)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/app-icon)
  render_app_icon(SIZES ${sizes} OUTPUT_DIR ${dir} OUTPUT_FILES files)
  qt_add_resources(${target} app_icon PREFIX /icons BASE ${dir} FILES ${files})
endfunction()
