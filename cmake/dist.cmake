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

# build/dist/include/: what a native extension compiles against, and nothing
# else: the public header, our mruby's headers with the generated presym
# headers, and an mrbconf.h that carries the defines our mruby is built with
# (without them an extension's mrb_value would not be the engine's).
set(FWH_DIST_INCLUDE "${FWH_DIST_DIR}/include")
set(FWH_DIST_MRBCONF "${CMAKE_BINARY_DIR}/generated/dist/mrbconf.h")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${FWH_MRUBY_SRC}/include/mrbconf.h")
file(READ "${FWH_MRUBY_SRC}/include/mrbconf.h" _fwh_mrbconf)
get_target_property(_fwh_mruby_defines fwh_mruby INTERFACE_COMPILE_DEFINITIONS)
set(_fwh_mrbconf_defines "/* Fenwhistle: the configuration the engine's mruby is built with. */\n")
foreach(_define IN LISTS _fwh_mruby_defines)
  string(APPEND _fwh_mrbconf_defines "#ifndef ${_define}\n#define ${_define}\n#endif\n")
endforeach()
file(GENERATE OUTPUT "${FWH_DIST_MRBCONF}" CONTENT "${_fwh_mrbconf_defines}\n${_fwh_mrbconf}")
file(GLOB_RECURSE FWH_DIST_INCLUDE_SOURCES CONFIGURE_DEPENDS
  "${CMAKE_SOURCE_DIR}/include/*.h" "${FWH_MRUBY_SRC}/include/*.h" "${FWH_MRUBY_DIR}/include/*.h")
add_custom_command(OUTPUT "${CMAKE_BINARY_DIR}/dist_include.stamp"
  COMMAND ${CMAKE_COMMAND} -E rm -rf "${FWH_DIST_INCLUDE}"
  COMMAND ${CMAKE_COMMAND} -E copy_directory "${FWH_MRUBY_SRC}/include" "${FWH_DIST_INCLUDE}"
  COMMAND ${CMAKE_COMMAND} -E copy_directory "${FWH_MRUBY_DIR}/include" "${FWH_DIST_INCLUDE}"
  COMMAND ${CMAKE_COMMAND} -E copy "${FWH_DIST_MRBCONF}" "${FWH_DIST_INCLUDE}/mrbconf.h"
  COMMAND ${CMAKE_COMMAND} -E copy_directory "${CMAKE_SOURCE_DIR}/include" "${FWH_DIST_INCLUDE}"
  COMMAND ${CMAKE_COMMAND} -E touch "${CMAKE_BINARY_DIR}/dist_include.stamp"
  DEPENDS ${FWH_DIST_INCLUDE_SOURCES} "${FWH_DIST_MRBCONF}"
  COMMENT "Installing the extension headers into ${FWH_DIST_INCLUDE}"
  VERBATIM)
add_custom_target(dist_include ALL DEPENDS "${CMAKE_BINARY_DIR}/dist_include.stamp")
add_dependencies(dist dist_include)

# The engine's own images (drawn by scripts/make_images.py, committed in
# assets/): the controller configuration screen's picture and the logo of
# the console and the notification strip.
set(FWH_DIST_IMAGES fenwhistle-controller.png console-logo.png)
set(_fwh_dist_image_outputs)
foreach(_image IN LISTS FWH_DIST_IMAGES)
  add_custom_command(OUTPUT "${FWH_DIST_DIR}/${_image}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${FWH_DIST_DIR}"
    COMMAND ${CMAKE_COMMAND} -E copy "${CMAKE_SOURCE_DIR}/assets/${_image}" "${FWH_DIST_DIR}/${_image}"
    DEPENDS "${CMAKE_SOURCE_DIR}/assets/${_image}"
    COMMENT "Installing ${_image} into ${FWH_DIST_DIR}"
    VERBATIM)
  list(APPEND _fwh_dist_image_outputs "${FWH_DIST_DIR}/${_image}")
endforeach()
add_custom_target(dist_images ALL DEPENDS ${_fwh_dist_image_outputs})
add_dependencies(dist dist_images)

# The documentation pages' own files (assets/docs/): the highlighter that
# the exported pages inline, their style sheet and the developer server's
# icon, where the developer server's routes look for them.
set(FWH_DIST_DOCS_FILES "highlight.min.js|docs/static/highlight.min.js" "docs.css|docs/static/docs.css"
  "favicon.ico|docs/favicon.ico")
set(_fwh_dist_docs_outputs)
foreach(_entry IN LISTS FWH_DIST_DOCS_FILES)
  string(REPLACE "|" ";" _pair "${_entry}")
  list(GET _pair 0 _src)
  list(GET _pair 1 _dst)
  get_filename_component(_dst_dir "${FWH_DIST_DIR}/${_dst}" DIRECTORY)
  add_custom_command(OUTPUT "${FWH_DIST_DIR}/${_dst}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${_dst_dir}"
    COMMAND ${CMAKE_COMMAND} -E copy "${CMAKE_SOURCE_DIR}/assets/docs/${_src}" "${FWH_DIST_DIR}/${_dst}"
    DEPENDS "${CMAKE_SOURCE_DIR}/assets/docs/${_src}"
    COMMENT "Installing ${_dst} into ${FWH_DIST_DIR}"
    VERBATIM)
  list(APPEND _fwh_dist_docs_outputs "${FWH_DIST_DIR}/${_dst}")
endforeach()
add_custom_target(dist_docs ALL DEPENDS ${_fwh_dist_docs_outputs})
add_dependencies(dist dist_docs)
