# The icon at the sizes desktops ask for. The 16 x 16 picture in 16 colours
# (window/qt/deriveriz.xpm, and deriveriz.png made from it) stays the
# window's small icon; the large sizes are drawn once, in deriveriz.svg, and
# made from it when building:
#
#   deriveriz_make_icons(<target> <folder>)
#
# adds <target>, which writes <folder>/NxN/deriveriz.png for every size of
# DERIVERIZ_ICON_SIZES (rsvg-convert, Debian: librsvg2-bin) and
# <folder>/deriveriz.ico, the Windows icon holding the small picture and
# those sizes (256 as PNG inside; window/win32/make_icon.py, python3).
set(DERIVERIZ_ICON_SIZES 24 32 48 64 128 256)
set(DERIVERIZ_ICON_SVG ${CMAKE_CURRENT_LIST_DIR}/deriveriz.svg)

function(deriveriz_make_icons target folder)
  find_program(DERIVERIZ_RSVG_CONVERT rsvg-convert REQUIRED)
  find_program(DERIVERIZ_PYTHON3 python3 REQUIRED)
  set(pngs)
  foreach(size IN LISTS DERIVERIZ_ICON_SIZES)
    set(png ${folder}/${size}x${size}/deriveriz.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}/${size}x${size}
      COMMAND ${DERIVERIZ_RSVG_CONVERT} --width=${size} --height=${size} --format=png --output=${png}
              ${DERIVERIZ_ICON_SVG}
      DEPENDS ${DERIVERIZ_ICON_SVG}
      COMMENT "Drawing the ${size}x${size} icon"
      VERBATIM)
    list(APPEND pngs ${png})
  endforeach()
  set(xpm ${PROJECT_SOURCE_DIR}/window/qt/deriveriz.xpm)
  set(script ${PROJECT_SOURCE_DIR}/window/win32/make_icon.py)
  add_custom_command(OUTPUT ${folder}/deriveriz.ico
    COMMAND ${DERIVERIZ_PYTHON3} ${script} ${xpm} ${folder}/deriveriz.ico ${pngs}
    DEPENDS ${script} ${xpm} ${pngs}
    COMMENT "Writing the Windows icon"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${pngs} ${folder}/deriveriz.ico)
endfunction()
