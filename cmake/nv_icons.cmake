# The pictures of the web pages and the client: tools/icons/render.py renders
# the rows of tools/icons/pictures.tsv from the icon set (installed by
# scripts/setup into tools/icons/node_modules) with rsvg-convert and Pillow.
# A render runs again only when the table, the renderer, our own logo or the
# icon set's version changed.
find_program(NV_ICON_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(NV_RSVG rsvg-convert)
set(NV_ICON_DIR ${CMAKE_SOURCE_DIR}/tools/icons)
set(NV_ICON_SET ${NV_ICON_DIR}/node_modules/@tabler/icons)
if(NV_ICON_PYTHON)
  execute_process(COMMAND ${NV_ICON_PYTHON} -c "import PIL" RESULT_VARIABLE nv_icon_pil OUTPUT_QUIET ERROR_QUIET)
endif()
if(NOT NV_ICON_PYTHON OR NOT nv_icon_pil EQUAL 0 OR NOT NV_RSVG OR NOT EXISTS ${NV_ICON_SET}/package.json)
  message(FATAL_ERROR "The pictures need Debian's python3 with python3-pil, rsvg-convert (librsvg2-bin) "
                      "and the icon set in tools/icons/node_modules: run scripts/setup")
endif()
set(NV_ICON_DEPENDS ${NV_ICON_DIR}/render.py ${NV_ICON_DIR}/pictures.tsv ${NV_ICON_DIR}/mark.svg
    ${NV_ICON_DIR}/logo.svg ${NV_ICON_SET}/package.json)
