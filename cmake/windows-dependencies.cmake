# The libraries of the Windows build, from the folder that tools/windows-deps fills
# (static archives, Tcl/Tk DLLs, tkdnd, the Java runtime). The targets carry the
# names the Linux build gets from pkg-config, so the layers link the same way.
set(RIDARA_WINDOWS_DEPS "" CACHE PATH "Folder built by tools/windows-deps")
if(NOT EXISTS ${RIDARA_WINDOWS_DEPS}/.complete)
  message(FATAL_ERROR "RIDARA_WINDOWS_DEPS (${RIDARA_WINDOWS_DEPS}) is no folder built by tools/windows-deps")
endif()
set(WD ${RIDARA_WINDOWS_DEPS})

add_compile_definitions(UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0A00)
# Nothing but system DLLs (and Tcl/Tk for the window) beside the programs.
add_link_options(-static -static-libgcc -static-libstdc++)
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  add_link_options(-s)
endif()

function(ridara_windows_library name)
  cmake_parse_arguments(ARG "" "" "LIBS;DEFS" ${ARGN})
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  target_include_directories(${name} INTERFACE ${WD}/include)
  target_link_libraries(${name} INTERFACE ${ARG_LIBS})
  if(ARG_DEFS)
    target_compile_definitions(${name} INTERFACE ${ARG_DEFS})
  endif()
endfunction()

ridara_windows_library(PkgConfig::ZLIB LIBS ${WD}/lib/libz.a)
ridara_windows_library(PkgConfig::ICU LIBS ${WD}/lib/libicuuc.a ${WD}/lib/libicudata.a DEFS U_STATIC_IMPLEMENTATION)
ridara_windows_library(PkgConfig::PCRE2 LIBS ${WD}/lib/libpcre2-8.a DEFS PCRE2_STATIC)
ridara_windows_library(PkgConfig::LIBXML2 LIBS ${WD}/lib/libxml2.a ws2_32 DEFS LIBXML_STATIC)
ridara_windows_library(PkgConfig::CRYPTO LIBS ${WD}/lib/libcrypto.a ws2_32 crypt32 bcrypt advapi32 user32)
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)

add_library(mupdf INTERFACE)
target_include_directories(mupdf INTERFACE ${WD}/include)
target_link_libraries(mupdf INTERFACE ${WD}/lib/libmupdf.a ${WD}/lib/libmupdf-third.a gdi32 comdlg32)

# The window: Tcl/Tk 8.6 DLLs with their import libraries and script libraries,
# and the Windows tkdnd, installed where the Linux build installs its own.
set(TCL_INCLUDE_DIR ${WD}/tcl/include CACHE PATH "" FORCE)  # follow RIDARA_WINDOWS_DEPS
set(TCL_LIB ${WD}/tcl/lib/libtcl86.dll.a CACHE FILEPATH "" FORCE)
set(TK_LIB ${WD}/tcl/lib/libtk86.dll.a CACHE FILEPATH "" FORCE)
set(TCL_SCRIPTS_SOURCE ${WD}/tcl/lib/tcl8.6 CACHE PATH "" FORCE)
set(TK_SCRIPTS_SOURCE ${WD}/tcl/lib/tk8.6 CACHE PATH "" FORCE)
set(TCL_MODULES_SOURCE ${WD}/tcl/lib/tcl8 CACHE PATH "" FORCE)
set(TKDND_SOURCE ${WD}/tkdnd CACHE PATH "" FORCE)
set(RIDARA_WINDOWS_DLLS ${WD}/tcl/bin/tcl86.dll ${WD}/tcl/bin/tk86.dll)

# The Java runtime for Windows is copied, not cut with jlink.
set(RIDARA_JAVA_RUNTIME_SOURCE ${WD}/java-runtime)

# GoogleTest from Debian's source package, built with the cross compiler.
if(RIDARA_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  set(GTest_FOUND TRUE)
endif()

# The manifest every program carries (long paths), as a resource script.
set(RIDARA_MANIFEST ${CMAKE_SOURCE_DIR}/resources/windows/ridara.manifest)
set(RIDARA_MANIFEST_RC ${CMAKE_BINARY_DIR}/ridara-manifest.rc)
configure_file(${CMAKE_SOURCE_DIR}/resources/windows/manifest.rc.in ${RIDARA_MANIFEST_RC} @ONLY)
