# cmake -DCORE=<kilnar_core> -P check_core_usage.cmake
# The shipping core's usage (--help): its own name and the station's
# front-end port, and none of the test build's variables.
execute_process(COMMAND "${CORE}" --help OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${CORE} --help ended with ${rc}: ${err}")
endif()
if(NOT out MATCHES "^usage: kilnar_core \\[" OR NOT out MATCHES "127\\.0\\.0\\.1 port 60100")
  message(FATAL_ERROR "${CORE} --help does not give the shipping core's usage:\n${out}")
endif()
if(out MATCHES "KILNAR_TEST|kilnar_core_test")
  message(FATAL_ERROR "${CORE} --help names the test build:\n${out}")
endif()
