# Runs a fuzz target on its seed corpus from a fresh work folder, so that a short run starts
# from the same inputs every time: cmake -DFUZZER=... -DWORK=... -DCORPUS=... -DARGS="a;b" -P run_fuzzer.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${FUZZER} ${ARGS} ${WORK} ${CORPUS} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed (${result}); the input is kept beside the work folder")
endif()
