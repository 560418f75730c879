# cmake -DCPACK=… -DFIRST=<tree of the package> -DSECOND=<empty folder> -DVERSION=… -P same_package_again.cmake
# Packs the tree of the package again, into a folder of its own: the package
# of this version (the tree may keep an older one) must come out the same,
# byte for byte.
file(REMOVE_RECURSE ${SECOND})
execute_process(COMMAND ${CPACK} --config ${FIRST}/CPackConfig.cmake -B ${SECOND}
                OUTPUT_VARIABLE _output ERROR_VARIABLE _output RESULT_VARIABLE _failed)
if(_failed)
  message(FATAL_ERROR "cpack failed:\n${_output}")
endif()
file(GLOB _first ${FIRST}/vantrel-bench-tools_${VERSION}_*.deb)
file(GLOB _second ${SECOND}/vantrel-bench-tools_${VERSION}_*.deb)
execute_process(COMMAND cmp ${_first} ${_second} RESULT_VARIABLE _differ)
if(_differ)
  message(FATAL_ERROR "packed again, ${_first} came out otherwise: ${_second}")
endif()
