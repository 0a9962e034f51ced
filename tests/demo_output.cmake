# Runs the demonstration program and compares its output byte for byte.
execute_process(COMMAND ${DEMO} OUTPUT_VARIABLE output RESULT_VARIABLE status)
set(expected "String created: wotrel (en_EN:utf-8)\nXML: <string encoding=\"en_EN:utf-8\">wotrel</string> \n")
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "exit status ${status}, expected 0")
endif()
if(NOT output STREQUAL expected)
  message(FATAL_ERROR "output differs:\n[${output}]\nexpected:\n[${expected}]")
endif()
