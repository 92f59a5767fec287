# Layers: each folder of the tree is one library, and its headers are reachable as
# "<folder>/<name>.h" only by targets that link that library. The include root of a
# folder is a directory in the build tree holding one link, <folder> -> the source
# folder, so an include of a layer the target does not depend on fails to build.
function(ridara_layer_headers target folder)
  set(root ${CMAKE_BINARY_DIR}/include/${folder})
  if(NOT EXISTS ${root}/${folder})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC ${root})
endfunction()
