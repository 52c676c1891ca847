# build/dist/: the runnable installation, the executable with its font and
# the sample game beside it.
set(FWH_FONT_SOURCE "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")
if(NOT EXISTS "${FWH_FONT_SOURCE}")
  message(FATAL_ERROR "Missing ${FWH_FONT_SOURCE}: install fonts-dejavu-core (scripts/setup.sh)")
endif()
add_custom_target(dist ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory "${FWH_DIST_DIR}"
  COMMAND ${CMAKE_COMMAND} -E copy_if_different "$<TARGET_FILE:fenwhistle>" "${FWH_DIST_DIR}/fenwhistle"
  COMMAND ${CMAKE_COMMAND} -E copy_if_different "${FWH_FONT_SOURCE}" "${FWH_DIST_DIR}/font.ttf"
  COMMAND ${CMAKE_COMMAND} -E copy_directory "${CMAKE_SOURCE_DIR}/samples/mygame" "${FWH_DIST_DIR}/mygame"
  DEPENDS fenwhistle
  COMMENT "Assembling ${FWH_DIST_DIR}"
  VERBATIM)
