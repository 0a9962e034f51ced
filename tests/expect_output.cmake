# Runs PROGRAM and compares its exit status (0) and standard output, byte for
# byte, with the contents of the file EXPECTED.
execute_process(COMMAND ${PROGRAM} OUTPUT_VARIABLE output RESULT_VARIABLE status)
file(READ ${EXPECTED} expected)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "exit status ${status}, expected 0")
endif()
if(NOT output STREQUAL expected)
  message(FATAL_ERROR "output differs:\n[${output}]\nexpected:\n[${expected}]")
endif()
