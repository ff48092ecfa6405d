# The application icon for the exe and the installer, rendered at build time
# from the one SVG. Sets PLIVORA_WINDOWS_ICON (the .ico file), the target
# plivora_windows_icon that makes it, and PLIVORA_ICON_RESOURCE, the line that
# PlivoraDesktop.rc.in takes (empty without rsvg-convert and icotool).
find_program(PLIVORA_RSVG_CONVERT rsvg-convert)
find_program(PLIVORA_ICOTOOL icotool)
set(PLIVORA_WINDOWS_ICON_DIR ${CMAKE_BINARY_DIR}/packaging/windows)
set(PLIVORA_WINDOWS_ICON ${PLIVORA_WINDOWS_ICON_DIR}/plivora.ico)
set(PLIVORA_ICON_RESOURCE "")
if(PLIVORA_RSVG_CONVERT AND PLIVORA_ICOTOOL)
  set(svg ${CMAKE_SOURCE_DIR}/packaging/linux/plivora-desktop.svg)
  set(pngs)
  foreach(size 16 20 24 32 40 48 64 256)
    set(png ${PLIVORA_WINDOWS_ICON_DIR}/icon/${size}.png)
    list(APPEND pngs ${png})
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PLIVORA_WINDOWS_ICON_DIR}/icon
      COMMAND ${PLIVORA_RSVG_CONVERT} --width=${size} --height=${size} --output=${png} ${svg}
      DEPENDS ${svg} VERBATIM)
  endforeach()
  # Large sizes stay PNG inside the icon file, the small ones bitmaps.
  add_custom_command(OUTPUT ${PLIVORA_WINDOWS_ICON}
    COMMAND ${PLIVORA_ICOTOOL} --create --output=${PLIVORA_WINDOWS_ICON} --raw=${PLIVORA_WINDOWS_ICON_DIR}/icon/256.png
            ${PLIVORA_WINDOWS_ICON_DIR}/icon/16.png ${PLIVORA_WINDOWS_ICON_DIR}/icon/20.png
            ${PLIVORA_WINDOWS_ICON_DIR}/icon/24.png ${PLIVORA_WINDOWS_ICON_DIR}/icon/32.png
            ${PLIVORA_WINDOWS_ICON_DIR}/icon/40.png ${PLIVORA_WINDOWS_ICON_DIR}/icon/48.png
            ${PLIVORA_WINDOWS_ICON_DIR}/icon/64.png
    DEPENDS ${pngs}
    COMMENT "Making the application icon"
    VERBATIM)
  add_custom_target(plivora_windows_icon DEPENDS ${PLIVORA_WINDOWS_ICON})
  set(PLIVORA_ICON_RESOURCE "1 ICON \"${PLIVORA_WINDOWS_ICON}\"")
endif()

