# libexpat for the bundled fontconfig, built from Debian's source without
# arc4random_buf: Debian 12's own copy needs glibc 2.36 for that one function, and
# the product is to start on glibc 2.35 (Ubuntu 22.04, Linux Mint 21). Entropy for
# its hash salt then comes from getrandom, as in Debian 11's build.
include(ExternalProject)
set(EXPAT_PREFIX ${CMAKE_BINARY_DIR}/expat)
ExternalProject_Add(expat_library
  PREFIX ${EXPAT_PREFIX}
  DOWNLOAD_COMMAND ${CMAKE_SOURCE_DIR}/tools/debian-source expat <SOURCE_DIR>
  SOURCE_SUBDIR expat
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=<INSTALL_DIR> -DCMAKE_INSTALL_LIBDIR=lib
             -DEXPAT_SHARED_LIBS=ON -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF
             -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_PKGCONFIG=OFF -DEXPAT_WITH_LIBBSD=OFF
             -DHAVE_ARC4RANDOM_BUF=0 -DHAVE_ARC4RANDOM=0
  BUILD_BYPRODUCTS <INSTALL_DIR>/lib/libexpat.so.1
  UPDATE_COMMAND ""
  # Debian's patches test "XML_DTD == 1", as its configure-script build defines it.
  PATCH_COMMAND sed -i -e "s/^#cmakedefine XML_DTD$/#cmakedefine XML_DTD 1/" <SOURCE_DIR>/expat/expat_config.h.cmake)
# Libraries here replace the system's copies of the same name in the application directory.
set(BUNDLE_PREFERRED_DIR ${EXPAT_PREFIX}/lib)
