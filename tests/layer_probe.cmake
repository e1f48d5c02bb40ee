# Builds each layer probe of the build tree BUILD_DIR: `public_probe` must
# build, and each of PROBES must fail because its header is not found.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target public_probe
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the public header does not build as a program sees it:\n${out}")
endif()
foreach(probe IN LISTS PROBES)
  string(REPLACE "=" ";" parts ${probe})
  list(GET parts 0 target)
  list(GET parts 1 header)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${target}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(status EQUAL 0)
    message(FATAL_ERROR "a program can include ${header}, a header of a lower layer")
  endif()
  if(NOT out MATCHES "${header}: No such file or directory")
    message(FATAL_ERROR "${target} failed, but not for want of ${header}:\n${out}")
  endif()
  message(STATUS "${header}: not reachable from a program")
endforeach()
