# The engine's Ruby: the files of whistle/manifest.txt, in its order,
# compiled by our mrbc into one bytecode image (`main_ruby`) linked into the
# executable.
set(FWH_WHISTLE_MANIFEST "${CMAKE_SOURCE_DIR}/whistle/manifest.txt")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${FWH_WHISTLE_MANIFEST}")
file(STRINGS "${FWH_WHISTLE_MANIFEST}" _fwh_manifest_lines)
set(FWH_WHISTLE_SOURCES "")
foreach(_line IN LISTS _fwh_manifest_lines)
  string(STRIP "${_line}" _line)
  if(_line STREQUAL "" OR _line MATCHES "^#")
    continue()
  endif()
  if(NOT EXISTS "${CMAKE_SOURCE_DIR}/whistle/${_line}")
    message(FATAL_ERROR "whistle/manifest.txt names a missing file: ${_line}")
  endif()
  list(APPEND FWH_WHISTLE_SOURCES "whistle/${_line}")
endforeach()

set(FWH_WHISTLE_IMAGE_C "${CMAKE_BINARY_DIR}/generated/whistle_image.c")
# Relative file names keep the build directory out of backtraces.
add_custom_command(
  OUTPUT "${FWH_WHISTLE_IMAGE_C}"
  COMMAND "${FWH_MRBC}" -g -Bmain_ruby -o "${FWH_WHISTLE_IMAGE_C}" ${FWH_WHISTLE_SOURCES}
  DEPENDS ${FWH_WHISTLE_SOURCES} "${FWH_WHISTLE_MANIFEST}" "${FWH_MRBC}"
  WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
  COMMENT "Compiling the whistle image"
  VERBATIM)

# Time's Ruby half (the weekday predicates): its own small image, run right
# after Time's natives are installed and before the whistle image. It joins
# the generated sources that fwh_core compiles.
set(FWH_TIME_IMAGE_C "${CMAKE_BINARY_DIR}/generated/time_image.c")
add_custom_command(
  OUTPUT "${FWH_TIME_IMAGE_C}"
  COMMAND "${FWH_MRBC}" -g -Bfwh_time_image -o "${FWH_TIME_IMAGE_C}" rubyext/ruby/time.rb
  DEPENDS rubyext/ruby/time.rb "${FWH_MRBC}"
  WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
  COMMENT "Compiling the Time image"
  VERBATIM)
list(APPEND FWH_WHISTLE_IMAGE_C "${FWH_TIME_IMAGE_C}")
