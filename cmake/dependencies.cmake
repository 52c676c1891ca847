# Debian packages the engine links against (scripts/setup.sh installs them).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(FWH_PKG REQUIRED IMPORTED_TARGET
  sdl2 physfs openal libcjson zlib libmpg123 vorbisfile expat libcurl)

find_path(FWH_STB_INCLUDE stb/stb_image.h REQUIRED)
find_path(FWH_LODEPNG_INCLUDE lodepng.h REQUIRED)
find_library(FWH_LODEPNG_LIB lodepng REQUIRED)

add_library(fwh_deps INTERFACE)
target_link_libraries(fwh_deps INTERFACE PkgConfig::FWH_PKG "${FWH_LODEPNG_LIB}")
target_include_directories(fwh_deps INTERFACE "${FWH_STB_INCLUDE}/stb" "${FWH_LODEPNG_INCLUDE}")
add_library(fwh::deps ALIAS fwh_deps)
