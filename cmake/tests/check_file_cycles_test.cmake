# The cycle check on a small tree (cmake/tests/cycles): in the library kit, Window's source includes the
# desktop whose header includes Window (a circle of two through a source), and Queue, Timer and Clock include
# each other in a circle of three through includes relative to the file. The check must fail naming exactly
# those two circles with the includes that close them, and say how to untie them. Menu, which includes the
# files of a circle but is included by none, the tests' own circle and another library's includes pass. A
# circle whose files are all listed as known passes; one that is only partly listed fails, and so does a
# listed file that is in no circle.
#   cmake -DHVX_CHECKER=cmake/CheckFileCycles.cmake -DHVX_FIXTURE=cmake/tests/cycles -P check_file_cycles_test.cmake

function(run_check known out_result out_output)
  execute_process(COMMAND ${CMAKE_COMMAND} -DHVX_ROOT=${HVX_FIXTURE} -DHVX_LAYERS=${HVX_FIXTURE}/layers.txt
                          "-DHVX_KNOWN_CYCLES=${known}" -P ${HVX_CHECKER}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(${out_result} ${result} PARENT_SCOPE)
  set(${out_output} "${output}" PARENT_SCOPE)
endfunction()

function(expect_contains output expected)
  string(FIND "${output}" "${expected}" at)
  if(at EQUAL -1)
    message(SEND_ERROR "the check's output lacks: ${expected}\n--- output:\n${output}")
  endif()
endfunction()

function(expect_lacks output unexpected)
  string(FIND "${output}" "${unexpected}" at)
  if(NOT at EQUAL -1)
    message(SEND_ERROR "the check's output names: ${unexpected}\n--- output:\n${output}")
  endif()
endfunction()

function(expect_circles output expected)
  string(REGEX MATCHALL "include each other in a circle" named "${output}")
  list(LENGTH named count)
  if(NOT count EQUAL expected)
    message(SEND_ERROR "the check named ${count} circles, not ${expected}:\n${output}")
  endif()
endfunction()

set(two kit/Desktop kit/Window)
set(three kit/Clock kit/Queue kit/Timer)

run_check("" result output)
if(result EQUAL 0)
  message(SEND_ERROR "the check passed a library whose files include each other in a circle:\n${output}")
endif()
expect_circles("${output}" 2)
expect_contains("${output}" "library kit: the files kit/Desktop, kit/Window include each other in a circle:")
expect_contains("${output}" "kit/Window.cpp includes kit/Desktop.h")
expect_contains("${output}" "kit/Desktop.h includes kit/Window.h")
expect_contains("${output}" "library kit: the files kit/Clock, kit/Queue, kit/Timer include each other in a circle:")
expect_contains("${output}" "kit/Queue.h includes kit/Timer.h")
expect_contains("${output}" "kit/Timer.cpp includes kit/Clock.h")
expect_contains("${output}" "kit/Clock.cpp includes kit/Queue.h")
expect_contains("${output}" "a forward declaration does")
expect_contains("${output}" "an interface of its own that the file above implements")
expect_lacks("${output}" "kit/Menu")
expect_lacks("${output}" "tests/")
expect_lacks("${output}" "app/")

run_check("${two};${three}" result output)
if(NOT result EQUAL 0)
  message(SEND_ERROR "the check failed though every file of its circles is listed:\n${output}")
endif()

run_check("${two};kit/Queue" result output)
if(result EQUAL 0)
  message(SEND_ERROR "the check passed a circle whose files are only partly listed:\n${output}")
endif()
expect_circles("${output}" 1)
expect_contains("${output}" "the files kit/Clock, kit/Queue, kit/Timer include each other in a circle:")

run_check("${two};${three};kit/Menu" result output)
if(result EQUAL 0)
  message(SEND_ERROR "the check passed a listed file that is in no circle:\n${output}")
endif()
expect_circles("${output}" 0)
expect_contains("${output}" "kit/Menu is in no circle any more: take it off HVX_KNOWN_CYCLES")
