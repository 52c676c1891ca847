# Our mruby (scripts/build_mruby.sh): the static library, its headers and the
# defines it was built with, which every file that includes mruby.h must share.
set(FWH_MRBC "${FWH_MRUBY_DIR}/bin/mrbc")
set(FWH_MRUBY_LIB "${FWH_MRUBY_DIR}/lib/libmruby.a")
if(NOT EXISTS "${FWH_MRUBY_LIB}" OR NOT EXISTS "${FWH_MRBC}")
  message(FATAL_ERROR "mruby is not built: run scripts/build_mruby.sh (make does it)")
endif()
get_filename_component(FWH_MRUBY_SRC "${FWH_MRUBY_DIR}/../../src" ABSOLUTE)

add_library(fwh_mruby STATIC IMPORTED GLOBAL)
set_target_properties(fwh_mruby PROPERTIES IMPORTED_LOCATION "${FWH_MRUBY_LIB}")
target_include_directories(fwh_mruby INTERFACE
  "${FWH_MRUBY_SRC}/include" "${FWH_MRUBY_DIR}/include")
target_compile_definitions(fwh_mruby INTERFACE
  MRB_WORD_BOXING MRB_INT64 MRB_WORDBOX_NO_FLOAT_TRUNCATE)
target_link_libraries(fwh_mruby INTERFACE m)
add_library(fwh::mruby ALIAS fwh_mruby)
