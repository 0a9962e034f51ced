# Installs the library into a scratch prefix, then configures, builds and runs
# a consumer project that finds it with find_package.
set(prefix ${WORK}/prefix)
file(REMOVE_RECURSE ${WORK})
foreach(step
    "${CMAKE_COMMAND};--install;${BUILD};--prefix;${prefix}"
    "${CMAKE_COMMAND};-S;${SOURCE};-B;${WORK}/build;-DCMAKE_PREFIX_PATH=${prefix};-DZV_EXPECTED_VERSION=${VERSION};-DCMAKE_C_FLAGS=${C_FLAGS};-DCMAKE_CXX_FLAGS=${C_FLAGS};-DCMAKE_EXE_LINKER_FLAGS=${C_FLAGS}"
    "${CMAKE_COMMAND};--build;${WORK}/build"
    "${WORK}/build/consumer;${VERSION}")
  execute_process(COMMAND ${step} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${step} failed (${status}):\n${out}")
  endif()
endforeach()
