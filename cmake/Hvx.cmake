# Helpers shared by every folder's CMakeLists.txt.

set(HVX_WARNINGS -Wall -Wextra -Werror -Wno-unused-parameter)
# GCC 12 reports std::string concatenation at -O3 as overlapping memcpy (GCC bug 105329), a false positive.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND HVX_WARNINGS -Wno-restrict)
endif()

set(HVX_SANITIZER_FLAGS)
if(HVX_SANITIZE)
  set(HVX_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_compile_options(${HVX_SANITIZER_FLAGS})
  add_link_options(${HVX_SANITIZER_FLAGS})
elseif(HVX_TSAN)
  set(HVX_SANITIZER_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
  add_compile_options(${HVX_SANITIZER_FLAGS})
  add_link_options(${HVX_SANITIZER_FLAGS})
endif()

# hvx_library(NAME <target> [DIRS dir...] [DEPS target...])
# Builds every .cpp of the listed folders (default: the current one) into a static library;
# the project root is the include root ("common/Exception.h").
function(hvx_library)
  cmake_parse_arguments(A "" "NAME" "DIRS;DEPS" ${ARGN})
  if(NOT A_DIRS)
    set(A_DIRS .)
  endif()
  set(srcs)
  foreach(dir IN LISTS A_DIRS)
    file(GLOB dir_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND srcs ${dir_srcs})
  endforeach()
  add_library(${A_NAME} STATIC ${srcs})
  target_include_directories(${A_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${A_NAME} PUBLIC ${A_DEPS})
  target_compile_options(${A_NAME} PRIVATE ${HVX_WARNINGS})
  set_target_properties(${A_NAME} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

# hvx_tests(NAME <target> [DEPS target...])
# One test program per folder from tests/*.cpp; each GoogleTest case becomes a CTest test. Every test
# program can use the shared helpers of testing/support/.
function(hvx_tests)
  cmake_parse_arguments(A "" "NAME" "DEPS" ${ARGN})
  if(NOT HVX_BUILD_TESTS)
    return()
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${A_NAME} ${srcs})
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS} test_support GTest::gmock GTest::gtest_main)
  target_compile_options(${A_NAME} PRIVATE ${HVX_WARNINGS})
  gtest_discover_tests(${A_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 300)
endfunction()

# hvx_shell_library(NAME <target> SOURCES file... [DEPS target...])
# A library that a shell loads (an in-process COM server): its own static copies of the foundation and the
# pipe messages, built and linked so that the loader sees only its entry points (the Dll* functions of
# shell/com/Exports.h). Nothing of the copies can then meet another library's copies in one process.
function(hvx_shell_library)
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_library(${A_NAME} SHARED ${A_SOURCES})
  target_link_libraries(${A_NAME} PRIVATE shell_com ${A_DEPS})
  target_compile_options(${A_NAME} PRIVATE ${HVX_WARNINGS} -fvisibility=hidden -fvisibility-inlines-hidden)
  set(exports ${PROJECT_SOURCE_DIR}/shell/com/exports.map)
  target_link_options(${A_NAME} PRIVATE -Wl,--exclude-libs,ALL -Wl,--version-script=${exports} -Wl,--no-undefined)
  set_target_properties(${A_NAME} PROPERTIES LINK_DEPENDS ${exports} PREFIX "lib")
endfunction()
