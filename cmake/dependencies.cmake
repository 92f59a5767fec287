# Imported targets for the system libraries (Debian 12 packages, see tools/setup).
find_package(PkgConfig REQUIRED)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(LIBXML2 REQUIRED IMPORTED_TARGET libxml-2.0)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(CRYPTO REQUIRED IMPORTED_TARGET libcrypto)
find_package(Threads REQUIRED)

# Debian ships MuPDF as static archives only.
find_library(MUPDF_LIB mupdf REQUIRED)
find_library(MUPDF_THIRD_LIB mupdf-third REQUIRED)
add_library(mupdf INTERFACE)
target_link_libraries(mupdf INTERFACE ${MUPDF_LIB} ${MUPDF_THIRD_LIB}
  freetype harfbuzz jbig2dec openjp2 jpeg gumbo mujs PkgConfig::ZLIB m)

include(${CMAKE_CURRENT_LIST_DIR}/expat.cmake)

find_package(GTest)
