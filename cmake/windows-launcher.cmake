# The Windows product (included by launcher/CMakeLists.txt in the cross build):
# zelvo-ridara.exe, the launcher with the Windows application directory as its
# payload and the product icon, and the launcher's Windows test program.

add_library(ridara_launcher STATIC zip.cpp localpath.cpp digest.cpp unpack.cpp start.cpp)
ridara_layer_headers(ridara_launcher launcher)
target_link_libraries(ridara_launcher PUBLIC ridara_platform PkgConfig::ZLIB bcrypt shell32 user32)

add_library(ridara_zipwrite STATIC zipwrite.cpp)
ridara_layer_headers(ridara_zipwrite launcher)
target_link_libraries(ridara_zipwrite PUBLIC PkgConfig::ZLIB)

# The DLLs the window loads, beside it.
set(WINDOWS_DLL_STAMP ${CMAKE_CURRENT_BINARY_DIR}/windows_dlls.stamp)
add_custom_command(OUTPUT ${WINDOWS_DLL_STAMP}
  COMMAND ${CMAKE_COMMAND} -E copy ${RIDARA_WINDOWS_DLLS} ${APP_DIR}/
  COMMAND ${CMAKE_COMMAND} -E touch ${WINDOWS_DLL_STAMP}
  DEPENDS ${RIDARA_WINDOWS_DLLS})
add_custom_target(windows_dlls ALL DEPENDS ${WINDOWS_DLL_STAMP})

# The packer runs on the build machine: a host build of the same two sources.
set(HOST_PACK ${CMAKE_CURRENT_BINARY_DIR}/host/ridara-pack)
add_custom_command(OUTPUT ${HOST_PACK}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/host
  COMMAND c++ -std=c++20 -O2 -I${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/pack.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/zipwrite.cpp -lz -o ${HOST_PACK}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/pack.cpp ${CMAKE_CURRENT_SOURCE_DIR}/zipwrite.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/zipwrite.h
  COMMENT "Building the payload packer for the build machine"
  VERBATIM)
add_custom_target(host_pack DEPENDS ${HOST_PACK})

set(PAYLOAD_ZIP ${CMAKE_CURRENT_BINARY_DIR}/payload.zip)
add_custom_target(payload ALL
  COMMAND ${HOST_PACK} ${APP_DIR} ${PAYLOAD_ZIP}
  BYPRODUCTS ${PAYLOAD_ZIP}
  COMMENT "Packing the Windows application directory into the payload"
  VERBATIM)
add_dependencies(payload host_pack ridara ridara-cli shell_libraries facturx_resources fa3_resources java_resources
  icon_resources windows_dlls)

add_library(ridara_payload STATIC payload.cpp)
target_compile_definitions(ridara_payload PRIVATE PAYLOAD_FILE="${PAYLOAD_ZIP}")
set_source_files_properties(payload.cpp PROPERTIES OBJECT_DEPENDS ${PAYLOAD_ZIP})
target_link_libraries(ridara_payload PUBLIC ridara_launcher)
add_dependencies(ridara_payload payload)

# The icon group (identifier 1, US English) with the seven images of the product icon.
set(ICON_FILE ${CMAKE_SOURCE_DIR}/resources/Zelvo_Ridara.ico)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/windows/launcher.rc.in ${CMAKE_CURRENT_BINARY_DIR}/launcher.rc @ONLY)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/launcher.rc PROPERTIES OBJECT_DEPENDS ${ICON_FILE})

add_executable(zelvo-ridara WIN32 main.cpp ${CMAKE_CURRENT_BINARY_DIR}/launcher.rc ${RIDARA_MANIFEST_RC})
target_link_libraries(zelvo-ridara PRIVATE ridara_payload)
set_target_properties(zelvo-ridara PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
