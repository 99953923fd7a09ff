# cmake -DBINARY=<executable> -DEXPECT=<absent|present> -P check_test_seam.cmake
# Looks for the test seam (scripted boards, the private port and instance
# key, the counter wait taken from the environment) in an executable: its variable names and
# its class names. The shipping core must hold none of them; the test build
# of the core holds them, which shows the check can see them.
if(NOT EXISTS "${BINARY}")
  message(FATAL_ERROR "no executable at ${BINARY}")
endif()
file(STRINGS "${BINARY}" found
  REGEX "KILNAR_TEST_BOARDS|KILNAR_TEST_PORT|KILNAR_TEST_INSTANCE_KEY|KILNAR_TEST_COUNTER_WAIT_MS|KILNAR_TEST_END_COUNTER_WAIT_MS|ScriptedFactory|ScriptedListener")
list(LENGTH found count)
if(EXPECT STREQUAL "absent" AND count GREATER 0)
  list(GET found 0 first)
  message(FATAL_ERROR "${BINARY} holds the test seam (${count} strings, for example: ${first})")
elseif(EXPECT STREQUAL "present" AND count EQUAL 0)
  message(FATAL_ERROR "${BINARY} holds no test seam strings: the check cannot see them")
endif()
message(STATUS "${BINARY}: ${count} test seam strings, as expected (${EXPECT})")
