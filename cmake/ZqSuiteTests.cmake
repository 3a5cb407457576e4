# Run by ctest as it loads the tests of a folder (a TEST_INCLUDE_FILES script written by
# zq_add_test(... BY_SUITE)): registers one test per suite of a GoogleTest program, each running
# the suite's cases together in one process (--gtest_filter=Suite.*), under the name
# Program/Suite. The suites are asked of the program as it is now built, as the tests of the other
# programs are discovered.
#
# Set by the including script: ZQ_SUITE_PROGRAM (the program's path), ZQ_SUITE_NAME (its
# target's name), ZQ_SUITE_PROPERTIES (ctest properties given to every suite).
if(NOT EXISTS "${ZQ_SUITE_PROGRAM}")
  # Not built: a test that fails by its name says so, as the discovered tests do.
  add_test("${ZQ_SUITE_NAME}_NOT_BUILT" "${ZQ_SUITE_NAME}_NOT_BUILT")
  return()
endif()
execute_process(COMMAND "${ZQ_SUITE_PROGRAM}" --gtest_list_tests
                OUTPUT_VARIABLE listed ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${ZQ_SUITE_PROGRAM} --gtest_list_tests ended with ${status}:\n${listed}${errors}")
endif()
string(REPLACE ";" "\\;" listed "${listed}")
string(REPLACE "\n" ";" lines "${listed}")
set(count 0)
foreach(line IN LISTS lines)
  # A suite's line starts at the margin and ends its name with a dot (a typed or parameterised
  # suite's comment follows after spaces); its cases are indented below it.
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    add_test("${ZQ_SUITE_NAME}/${suite}" "${ZQ_SUITE_PROGRAM}" "--gtest_filter=${suite}.*")
    set_tests_properties("${ZQ_SUITE_NAME}/${suite}" PROPERTIES SKIP_RETURN_CODE 77
                         ENVIRONMENT ZQ_TEST_SKIPPED_STATUS=77 ${ZQ_SUITE_PROPERTIES})
    math(EXPR count "${count} + 1")
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${ZQ_SUITE_PROGRAM} lists no test suite:\n${listed}")
endif()
