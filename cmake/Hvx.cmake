# Helpers shared by every folder's CMakeLists.txt.

set(HVX_WARNINGS -Wall -Wextra -Werror -Wno-unused-parameter)
# GCC 12 reports std::string concatenation at -O3 as overlapping memcpy (GCC bug 105329), a false positive.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND HVX_WARNINGS -Wno-restrict)
endif()

set(HVX_SANITIZER_FLAGS)
# UndefinedBehaviorSanitizer's null and alignment checks guard every member access, which makes them a
# quarter of the sanitized libraries' compile time; a null access still stops the program under
# AddressSanitizer (as a SEGV with its stack), and x86-64 and arm64 read unaligned data as such.
if(HVX_SANITIZE)
  set(HVX_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize=null,alignment -fno-sanitize-recover=undefined
                          -fno-omit-frame-pointer)
  add_compile_options(${HVX_SANITIZER_FLAGS})
  add_link_options(${HVX_SANITIZER_FLAGS})
elseif(HVX_TSAN)
  set(HVX_SANITIZER_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
  add_compile_options(${HVX_SANITIZER_FLAGS})
  add_link_options(${HVX_SANITIZER_FLAGS})
endif()

# Build time. Most of a test file's compile time goes to generating code for its test bodies, and the
# sanitized build's optimiser roughly doubles it; the code under test keeps the build's optimisation,
# test code (test programs, their helper programs, benchmarks) is compiled without it in Debug builds.
# The optimised build (scripts/test --release) still compiles and runs every test optimised.
# The sanitizers' checks are for the code under test: compiled into test code they make its objects half
# again as large and its compile a third slower, so test code is compiled without them. The sanitizers'
# run-time still watches the whole program (test code's heap blocks, leaks and calls into the libraries
# included); what goes is the check of test code's own memory accesses and arithmetic.
# Every target precompiles the standard headers, and test code GoogleTest and GoogleMock too, instead
# of parsing them again in each file (HVX_PRECOMPILE_HEADERS).
set(HVX_PCH_HEADERS
  <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <cstring> <filesystem> <functional> <map>
  <memory> <mutex> <optional> <set> <sstream> <string> <string_view> <thread> <unordered_map> <utility>
  <vector>)
set(HVX_TEST_PCH_HEADERS ${HVX_PCH_HEADERS} <gmock/gmock.h> <gtest/gtest.h>)
# Only in the sanitized build (the test command's): with precompiled headers GCC 12 no longer keeps its
# optimiser's false alarms inside the standard library's headers to itself, which fails -O3 with -Werror.
option(HVX_PRECOMPILE_HEADERS "Precompile the headers most files include" ${HVX_SANITIZE})
# Unity builds: files compiled in groups of HVX_UNITY_BATCH_SIZE, one translation unit per group, which parses
# the headers they share once per group instead of once per file (the product libraries' compile in the
# sanitized build takes well under half the time, the optimised build two-fifths). The files of every
# library and the test files of a folder that asks for it (hvx_tests UNITY), in every build: the optimised
# build that the test command compiles as a check is then the one the benchmarks and the run command use,
# its optimiser's warnings the same.
option(HVX_UNITY_BUILD "Compile library files and test files in groups" ON)
set(HVX_UNITY_BATCH_SIZE 8 CACHE STRING "Files compiled together in one group")

# The CTest properties of tests on the screen: each has an X display to itself (one of the run's displays,
# see scripts/test and ui/gtk/tests/display_from_ctest.cpp), as a display's pointer, keyboard focus and
# screen are one; and they are started before the others (COST), so that their chain runs beside the other
# tests instead of alone after them.
set(HVX_SCREEN_TEST_PROPERTIES RESOURCE_GROUPS x_display:1 COST 500)

# hvx_code(<target> [TEST_CODE]): the project's compile options for a target of our own code; TEST_CODE
# for test programs and benchmarks. A target of one file gains nothing from precompiled headers.
# Every static library shares one precompiled header, and every test program another, made once by a
# target of their own (hvx_pch_holder) instead of once per target (two-thirds of a test program's header
# compile is the same for all). GCC takes a shared header only where the macros and code options it was
# made with are the target's too; -pthread (which defines _REENTRANT, as GTK's flags ask) is therefore
# given to all of them.
function(hvx_code target)
  cmake_parse_arguments(A "TEST_CODE;PCH_HOLDER" "" "" ${ARGN})
  target_compile_options(${target} PRIVATE ${HVX_WARNINGS})
  if(A_TEST_CODE)
    target_compile_options(${target} PRIVATE $<$<CONFIG:Debug>:-O0>)
    if(HVX_SANITIZE)
      target_compile_options(${target} PRIVATE -fno-sanitize=all)
      # The compiler's own __SANITIZE_ADDRESS__ is then not defined there: tests that must know the run-time
      # is the sanitizers' (its allocator takes the place of the system's) ask this one.
      target_compile_definitions(${target} PRIVATE HVX_SANITIZED_RUNTIME)
    endif()
  endif()
  get_target_property(sources ${target} SOURCES)
  list(LENGTH sources source_count)
  if(NOT HVX_PRECOMPILE_HEADERS OR (source_count LESS 2 AND NOT A_PCH_HOLDER))
    return()
  endif()
  if(A_TEST_CODE)
    target_link_libraries(${target} PRIVATE GTest::gmock)
    set(headers ${HVX_TEST_PCH_HEADERS})
  else()
    set(headers ${HVX_PCH_HEADERS})
  endif()
  get_target_property(type ${target} TYPE)
  set(holder)
  if(A_TEST_CODE AND type STREQUAL "EXECUTABLE")
    set(holder hvx_test_pch)
  elseif(NOT A_TEST_CODE AND type STREQUAL "STATIC_LIBRARY")
    set(holder hvx_library_pch)
  endif()
  if(A_PCH_HOLDER OR NOT holder)
    target_precompile_headers(${target} PRIVATE ${headers})
    return()
  endif()
  if(NOT TARGET ${holder})
    hvx_pch_holder(${holder} ${type} ${A_TEST_CODE})
  endif()
  target_compile_options(${target} PRIVATE -pthread)
  target_precompile_headers(${target} REUSE_FROM ${holder})
endfunction()

# hvx_pch_holder(<name> <type> <test code>): the target that makes a shared precompiled header, compiled as
# the targets that use it are (position-independent for static libraries).
function(hvx_pch_holder name type test_code)
  set(source ${PROJECT_BINARY_DIR}/${name}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// The precompiled header's own file: nothing but the header.\n")
  if(type STREQUAL "STATIC_LIBRARY")
    add_library(${name} STATIC ${source})
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  else()
    add_library(${name} OBJECT ${source})
  endif()
  target_compile_options(${name} PRIVATE -pthread)
  if(test_code)
    hvx_code(${name} TEST_CODE PCH_HOLDER)
  else()
    hvx_code(${name} PCH_HOLDER)
  endif()
endfunction()

# The layers: each library of ours, the folders it is built from and what it declares it uses. DEPS is that
# declaration: a library may include its own files and those of the libraries it depends on, directly or
# through them, and nothing else; the include check (cmake/CheckIncludes.cmake, the test
# IncludeCheck.TheTreeKeepsToItsDeclaredLayers) holds every library's includes against it. The same layers
# scope the checks that the files of a library include each other one way only (CheckFileCycles.cmake) and that
# only platform/ calls the operating system (CheckSystemCalls.cmake).
function(hvx_record_layer name dirs deps)
  set(folders)
  foreach(dir IN LISTS dirs)
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${dir})
    list(APPEND folders ${folder})
  endforeach()
  list(JOIN folders "," folders)
  list(JOIN deps "," deps)
  set_property(GLOBAL APPEND PROPERTY HVX_LAYERS "${name}|${folders}|${deps}")
endfunction()

# hvx_check_layers(): writes the layers of every library recorded so far and adds the checks that read them to
# the tests. Called once, after the last folder.
function(hvx_check_layers)
  get_property(layers GLOBAL PROPERTY HVX_LAYERS)
  list(JOIN layers "\n" text)
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/hvx_layers.txt CONTENT "${text}\n" @ONLY)
  if(NOT HVX_BUILD_TESTS)
    return()
  endif()
  set(checker ${PROJECT_SOURCE_DIR}/cmake/CheckIncludes.cmake)
  add_test(NAME IncludeCheck.TheTreeKeepsToItsDeclaredLayers
           COMMAND ${CMAKE_COMMAND} -DHVX_ROOT=${PROJECT_SOURCE_DIR} -DHVX_LAYERS=${PROJECT_BINARY_DIR}/hvx_layers.txt
                   -P ${checker})
  add_test(NAME IncludeCheck.NamesEachIncludeOutsideTheDeclaredLayers
           COMMAND ${CMAKE_COMMAND} -DHVX_CHECKER=${checker} -DHVX_FIXTURE=${PROJECT_SOURCE_DIR}/cmake/tests/layers
                   -P ${PROJECT_SOURCE_DIR}/cmake/tests/check_includes_test.cmake)
  # No circle of includes between the files of a library (cmake/CheckFileCycles.cmake).
  set(checker ${PROJECT_SOURCE_DIR}/cmake/CheckFileCycles.cmake)
  add_test(NAME IncludeCheck.NoFilesOfALibraryIncludeEachOtherInACircle
           COMMAND ${CMAKE_COMMAND} -DHVX_ROOT=${PROJECT_SOURCE_DIR} -DHVX_LAYERS=${PROJECT_BINARY_DIR}/hvx_layers.txt
                   -P ${checker})
  add_test(NAME IncludeCheck.NamesEachCircleOfFilesAndItsIncludes
           COMMAND ${CMAKE_COMMAND} -DHVX_CHECKER=${checker} -DHVX_FIXTURE=${PROJECT_SOURCE_DIR}/cmake/tests/cycles
                   -P ${PROJECT_SOURCE_DIR}/cmake/tests/check_file_cycles_test.cmake)
  # No call on the operating system outside platform/ (cmake/CheckSystemCalls.cmake).
  set(checker ${PROJECT_SOURCE_DIR}/cmake/CheckSystemCalls.cmake)
  add_test(NAME SystemCallCheck.OnlyPlatformCallsTheSystem
           COMMAND ${CMAKE_COMMAND} -DHVX_ROOT=${PROJECT_SOURCE_DIR} -DHVX_LAYERS=${PROJECT_BINARY_DIR}/hvx_layers.txt
                   -P ${checker})
  add_test(NAME SystemCallCheck.NamesEachFileCallingTheSystemOutsidePlatform
           COMMAND ${CMAKE_COMMAND} -DHVX_CHECKER=${checker} -DHVX_FIXTURE=${PROJECT_SOURCE_DIR}/cmake/tests/systemcalls
                   -P ${PROJECT_SOURCE_DIR}/cmake/tests/check_system_calls_test.cmake)
endfunction()

# hvx_library(NAME <target> [DIRS dir...] [DEPS target...] [SEPARATE file...])
# Builds every .cpp of the listed folders (default: the current one) into a static library;
# the project root is the include root ("common/Exception.h"). DEPS are the libraries it links and the only
# ones whose headers it may include (see hvx_record_layer). The files are compiled in groups (see hvx_unity;
# SEPARATE names the files, relative to the current folder, compiled alone).
function(hvx_library)
  cmake_parse_arguments(A "" "NAME" "DIRS;DEPS;SEPARATE" ${ARGN})
  if(NOT A_DIRS)
    set(A_DIRS .)
  endif()
  set(srcs)
  set(folders)
  foreach(dir IN LISTS A_DIRS)
    file(GLOB dir_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND srcs ${dir_srcs})
    get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR}/${dir} ABSOLUTE)
    list(APPEND folders ${folder})
  endforeach()
  hvx_record_layer(${A_NAME} "${folders}" "${A_DEPS}")
  add_library(${A_NAME} STATIC ${srcs})
  hvx_unity(${A_NAME} "${A_SEPARATE}")
  target_include_directories(${A_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${A_NAME} PUBLIC ${A_DEPS})
  hvx_code(${A_NAME})
  set_target_properties(${A_NAME} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

# hvx_tests(NAME <target> [DEPS target...] [UNITY [SEPARATE file...]] [EACH_TEST] [PROPERTIES name value...])
# One test program per folder from tests/*.cpp; each GoogleTest suite becomes a CTest test, run in a process
# of its own (see hvx_discover_suites), or, with EACH_TEST, each GoogleTest case. Every test program can use
# the shared helpers of testing/support/.
# UNITY compiles the test files in groups, one translation unit per group, which saves generating the
# same GoogleTest and library code once per file. Files of a group share their file-local names: a file
# whose helpers clash with another's by name (the compiler says "redefinition of") is listed after
# SEPARATE (names relative to tests/) and compiled alone.
# PROPERTIES are CTest properties every test of the program gets besides the time-out (RESOURCE_LOCK for
# tests that share one thing, such as the display).
function(hvx_tests)
  cmake_parse_arguments(A "UNITY;EACH_TEST" "NAME" "DEPS;SEPARATE;PROPERTIES" ${ARGN})
  if(NOT HVX_BUILD_TESTS)
    return()
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${A_NAME} ${srcs})
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS} test_support GTest::gmock GTest::gtest_main)
  hvx_code(${A_NAME} TEST_CODE)
  if(A_UNITY)
    list(TRANSFORM A_SEPARATE PREPEND tests/)
    hvx_unity(${A_NAME} "${A_SEPARATE}")
  endif()
  if(A_EACH_TEST)
    gtest_discover_tests(${A_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 300 ${A_PROPERTIES})
  else()
    hvx_discover_suites(${A_NAME} ${A_PROPERTIES})
  endif()
endfunction()

# hvx_discover_suites(<target> [name value...]): one CTest test per GoogleTest suite of the test program,
# listed when CTest runs (cmake/SuiteTests.cmake). A sanitized process costs a fifth of a second or more to
# start and end (the sanitizers' set-up, the leak check at exit) before its test begins: one process per
# case spent more than half the test run's processor time on that alone. The cases of a suite share a
# fixture and a file, and run in one process as GoogleTest runs them anywhere else; each suite still starts
# clean. Its time-out grows with its cases; the properties given go to every suite.
function(hvx_discover_suites target)
  list(JOIN ARGN " " properties)
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(HVX_SUITES_PROGRAM [==[$<TARGET_FILE:${target}>]==])
set(HVX_SUITES_LIST [==[${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake]==])
set(HVX_SUITES_WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(HVX_SUITES_TIMEOUT_PER_TEST 300)
set(HVX_SUITES_PROPERTIES [==[${properties}]==])
include([==[${PROJECT_SOURCE_DIR}/cmake/SuiteTests.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# hvx_unity(<target> <separate files>): compiles the target's files in groups when HVX_UNITY_BUILD is on.
# Files of a group share their file-local names: a file whose own names clash with another's (the compiler
# says "redefinition of", "is ambiguous", or that a type "uses the anonymous namespace") is named among the
# separate files (relative to the current folder) and compiled alone.
function(hvx_unity target separate)
  if(NOT HVX_UNITY_BUILD)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${HVX_UNITY_BATCH_SIZE})
  foreach(file IN LISTS separate)
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${file})
      message(FATAL_ERROR "${target}: no ${file} to compile separately")
    endif()
    set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/${file} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()

# hvx_shell_library(NAME <target> SOURCES file... [DEPS target...])
# A library that a shell loads (an in-process COM server): its own static copies of the foundation and the
# pipe messages, built and linked so that the loader sees only its entry points (the Dll* functions of
# shell/com/Exports.h). Nothing of the copies can then meet another library's copies in one process.
function(hvx_shell_library)
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_library(${A_NAME} SHARED ${A_SOURCES})
  target_link_libraries(${A_NAME} PRIVATE shell_com ${A_DEPS})
  set(folders)
  foreach(source IN LISTS A_SOURCES)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE OUTPUT_VARIABLE path)
    cmake_path(GET path PARENT_PATH folder)
    list(APPEND folders ${folder})
  endforeach()
  list(REMOVE_DUPLICATES folders)
  hvx_record_layer(${A_NAME} "${folders}" "shell_com;${A_DEPS}")
  target_compile_options(${A_NAME} PRIVATE ${HVX_WARNINGS} -fvisibility=hidden -fvisibility-inlines-hidden)
  set(exports ${PROJECT_SOURCE_DIR}/shell/com/exports.map)
  target_link_options(${A_NAME} PRIVATE -Wl,--exclude-libs,ALL -Wl,--version-script=${exports} -Wl,--no-undefined)
  set_target_properties(${A_NAME} PROPERTIES LINK_DEPENDS ${exports} PREFIX "lib")
endfunction()

# hvx_exports_test(NAME <test> LIBRARY <target> EXPORTS name...)
# A test that the loader sees exactly these names (in `sort` order) defined by the shell library, and
# nothing of its own copies of the shared code.
function(hvx_exports_test)
  cmake_parse_arguments(A "" "NAME;LIBRARY" "EXPORTS" ${ARGN})
  list(JOIN A_EXPORTS " " expected)
  add_test(NAME ${A_NAME}
           COMMAND sh -c "names=$(nm -D --defined-only \"$1\" | awk '{print $3}' | sort | tr '\\n' ' ') && echo \"$names\" && test \"$names\" = \"$2 \""
                   nm $<TARGET_FILE:${A_LIBRARY}> "${expected}")
endfunction()
