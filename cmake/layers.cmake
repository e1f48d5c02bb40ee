# Each layer is a target of its own, and its headers are reachable, as
# "folder/name.h", only from the targets that link it: the layer's folder is
# put alone under an include root of its own in the build tree. So an include
# that runs up or sideways does not compile.
function(protseq_include_root target scope folder)
  set(root ${PROJECT_BINARY_DIR}/include-roots/${folder})
  if(NOT EXISTS ${root}/${folder})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  target_include_directories(${target} ${scope} ${root})
endfunction()
