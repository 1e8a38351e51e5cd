# The include check on a small tree (cmake/tests/layers): ipc includes usertext, which stands above it, and a
# header of a folder that no library is built from; the check must fail naming exactly those two files and
# includes, and say how to mend them. Headers of a header-only subfolder, includes relative to the file,
# includes through a dependency's dependency and test files pass. Declaring the upward include as a
# dependency does not pass either: the libraries then run in a circle.
#   cmake -DHVX_CHECKER=cmake/CheckIncludes.cmake -DHVX_FIXTURE=cmake/tests/layers -P check_includes_test.cmake

function(run_check layers out_result out_output)
  execute_process(COMMAND ${CMAKE_COMMAND} -DHVX_ROOT=${HVX_FIXTURE} -DHVX_LAYERS=${HVX_FIXTURE}/${layers}
                          -P ${HVX_CHECKER}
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

run_check(layers.txt result output)
if(result EQUAL 0)
  message(SEND_ERROR "the check passed a tree with an include that leaves the layers:\n${output}")
endif()
expect_contains("${output}" "ipc/Pipe.cpp: #include \"usertext/Text.h\": usertext/Text.h belongs to library usertext, which ipc does not depend on")
expect_contains("${output}" "add usertext to the DEPS of hvx_library(NAME ipc)")
expect_contains("${output}" "ipc/Loose.cpp: #include \"loose/Thing.h\": loose/Thing.h belongs to no library")
string(REGEX MATCHALL "#include \"" named "${output}")
list(LENGTH named count)
if(NOT count EQUAL 2)
  message(SEND_ERROR "the check named ${count} includes, not the 2 planted ones:\n${output}")
endif()

run_check(layers-circle.txt result output)
if(result EQUAL 0)
  message(SEND_ERROR "the check passed libraries that depend on each other:\n${output}")
endif()
expect_contains("${output}" "hvx_library(NAME ipc) depends on usertext, which depends on ipc")
