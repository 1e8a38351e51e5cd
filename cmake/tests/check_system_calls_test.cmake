# The system call check on a small tree (cmake/tests/systemcalls): outside platform/, a source and a header
# of the library app, a program's source in a folder below it and a source that names a system header in
# quotes include headers of the operating system's interface, and a source calls the C library's getenv and
# mkdtemp, which <cstdlib> brings in without a system header. The check must fail naming exactly those files,
# their includes and calls, and point to platform/. The platform's own calls, the tests' and test doubles'
# (tests/, testing/, desktoptests/), the C and C++ libraries' headers, a project header that shares a system
# header's name, a commented-out include, the C library's other calls and members or other namespaces'
# functions named like a call on the system pass. A listed file that calls the system passes; a listed file
# that calls nothing fails.
#   cmake -DHVX_CHECKER=cmake/CheckSystemCalls.cmake -DHVX_FIXTURE=cmake/tests/systemcalls -P check_system_calls_test.cmake

function(run_check known out_result out_output)
  execute_process(COMMAND ${CMAKE_COMMAND} -DHVX_ROOT=${HVX_FIXTURE} -DHVX_LAYERS=${HVX_FIXTURE}/layers.txt
                          "-DHVX_KNOWN_SYSTEM_CALLS=${known}" -P ${HVX_CHECKER}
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

function(expect_calls output expected)
  string(REGEX MATCHALL "a call on the operating system outside platform/" named "${output}")
  list(LENGTH named count)
  if(NOT count EQUAL expected)
    message(SEND_ERROR "the check named ${count} includes, not ${expected}:\n${output}")
  endif()
endfunction()

run_check("" result output)
if(result EQUAL 0)
  message(SEND_ERROR "the check passed product files that call the system outside platform/:\n${output}")
endif()
expect_calls("${output}" 7)
expect_contains("${output}" "app/Reader.cpp: #include <sys/stat.h>: a call on the operating system outside platform/")
expect_contains("${output}" "app/Reader.h: #  include <poll.h>: a call on the operating system")
expect_contains("${output}" "app/program/main.cpp: #include <signal.h>: a call on the operating system")
expect_contains("${output}" "app/Quoted.cpp: #include \"sys/mman.h\": a call on the operating system")
expect_contains("${output}" "tool/Launch.cpp: #include <spawn.h>: a call on the operating system")
expect_contains("${output}" "app/Environment.cpp: std::getenv(: a call on the operating system")
expect_contains("${output}" "app/Environment.cpp: ::mkdtemp(: a call on the operating system")
expect_contains("${output}" "Put it behind a stand-in of platform/")

run_check("app/Reader.cpp;app/Reader.h;app/program/main.cpp;app/Quoted.cpp;tool/Launch.cpp;app/Environment.cpp" result output)
if(NOT result EQUAL 0)
  message(SEND_ERROR "the check failed though every file calling the system is listed:\n${output}")
endif()

run_check("app/Reader.cpp;app/Reader.h;app/program/main.cpp;app/Quoted.cpp;tool/Launch.cpp;app/Environment.cpp;tool/Clean.cpp"
          result output)
if(result EQUAL 0)
  message(SEND_ERROR "the check passed a listed file that calls nothing:\n${output}")
endif()
expect_calls("${output}" 0)
expect_contains("${output}" "tool/Clean.cpp no longer calls the system itself: take it off HVX_KNOWN_SYSTEM_CALLS")
