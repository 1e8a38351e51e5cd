# Read by CTest (a TEST_INCLUDE_FILES script written by hvx_discover_suites): one CTest test per GoogleTest
# suite of a test program, run as "<program> --gtest_filter=<suite>.*". The suites are listed from the
# program itself, again only when it is newer than the list of the last run.
# Set by the caller: HVX_SUITES_PROGRAM, HVX_SUITES_LIST (the generated file), HVX_SUITES_WORKING_DIRECTORY,
# HVX_SUITES_TIMEOUT_PER_TEST, HVX_SUITES_PROPERTIES (further CTest properties of every suite).

if(NOT EXISTS "${HVX_SUITES_PROGRAM}")
  get_filename_component(name "${HVX_SUITES_PROGRAM}" NAME)
  add_test("${name}_NOT_BUILT" "${HVX_SUITES_PROGRAM}")
  return()
endif()

if(NOT EXISTS "${HVX_SUITES_LIST}" OR "${HVX_SUITES_PROGRAM}" IS_NEWER_THAN "${HVX_SUITES_LIST}")
  execute_process(COMMAND "${HVX_SUITES_PROGRAM}" --gtest_list_tests
                  WORKING_DIRECTORY "${HVX_SUITES_WORKING_DIRECTORY}"
                  TIMEOUT 60
                  OUTPUT_VARIABLE listing
                  ERROR_VARIABLE listing_errors
                  RESULT_VARIABLE listing_status)
  if(NOT listing_status EQUAL 0)
    message(FATAL_ERROR "could not list the tests of ${HVX_SUITES_PROGRAM} (${listing_status}):\n${listing}${listing_errors}")
  endif()
  # A suite's line starts at the margin and ends in "." (a typed or parameterised suite's line may carry a
  # "# TypeParam = ..." comment); its tests' lines are indented.
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(suites)
  set(suite "")
  set(content "")
  macro(hvx_add_suite)
    if(suite AND test_count GREATER 0)
      math(EXPR timeout "${HVX_SUITES_TIMEOUT_PER_TEST} + 60 * (${test_count} - 1)")
      if(timeout GREATER 3600)
        set(timeout 3600)
      endif()
      string(APPEND content
        "add_test([==[${suite}]==] [==[${HVX_SUITES_PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n"
        "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${HVX_SUITES_WORKING_DIRECTORY}]==]"
        " TIMEOUT ${timeout} COST ${test_count} ${HVX_SUITES_PROPERTIES})\n")
    endif()
  endmacro()
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.( +#.*)?$")
      hvx_add_suite()
      set(suite "${CMAKE_MATCH_1}")
      set(test_count 0)
    elseif(line MATCHES "^  [^ ]")
      math(EXPR test_count "${test_count} + 1")
    endif()
  endforeach()
  hvx_add_suite()
  file(WRITE "${HVX_SUITES_LIST}" "${content}")
endif()
include("${HVX_SUITES_LIST}")
