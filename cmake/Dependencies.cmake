# Debian 12 packages; scripts/install-deps installs them.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS thread date_time system)
find_package(OpenSSL 3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(CURL REQUIRED)
pkg_check_modules(JSONC REQUIRED IMPORTED_TARGET json-c)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
if(HVX_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(HVX_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()
pkg_check_modules(PSL REQUIRED IMPORTED_TARGET libpsl)

# duktape runs proxy scripts. Debian's shared library is built without the execution time-out hook, so
# the amalgamated source that duktape-dev ships is built here with the hook switched on at the
# customisation point its configuration header provides; the rest of the configuration is Debian's.
# Made before the sanitizer options are added: it is a dependency, not our code.
find_path(DUKTAPE_SOURCE_DIR duktape.c PATHS /usr/share/duktape NO_DEFAULT_PATH REQUIRED)
set(DUKTAPE_BUILD_DIR ${CMAKE_BINARY_DIR}/duktape)
configure_file(${DUKTAPE_SOURCE_DIR}/duktape.c ${DUKTAPE_BUILD_DIR}/duktape.c COPYONLY)
configure_file(${DUKTAPE_SOURCE_DIR}/duktape.h ${DUKTAPE_BUILD_DIR}/duktape.h COPYONLY)
file(READ ${DUKTAPE_SOURCE_DIR}/duk_config.h DUKTAPE_CONFIG)
set(DUKTAPE_OVERRIDE_MARKER "/* __OVERRIDE_DEFINES__ */")
string(FIND "${DUKTAPE_CONFIG}" "${DUKTAPE_OVERRIDE_MARKER}" DUKTAPE_MARKER_AT)
if(DUKTAPE_MARKER_AT EQUAL -1)
  message(FATAL_ERROR "duk_config.h has no customisation point")
endif()
string(REPLACE "${DUKTAPE_OVERRIDE_MARKER}" "${DUKTAPE_OVERRIDE_MARKER}
/* The embedder's execution time-out (defined by the proxy script runner). */
#define DUK_USE_INTERRUPT_COUNTER
#define DUK_USE_EXEC_TIMEOUT_CHECK(udata) hvx_duktape_timed_out(udata)
#if defined(__cplusplus)
extern \"C\" duk_bool_t hvx_duktape_timed_out(void *udata);
#else
duk_bool_t hvx_duktape_timed_out(void *udata);
#endif" DUKTAPE_CONFIG "${DUKTAPE_CONFIG}")
file(WRITE ${DUKTAPE_BUILD_DIR}/duk_config.h.new "${DUKTAPE_CONFIG}")
configure_file(${DUKTAPE_BUILD_DIR}/duk_config.h.new ${DUKTAPE_BUILD_DIR}/duk_config.h COPYONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${DUKTAPE_SOURCE_DIR}/duk_config.h)
add_library(duktape_embedded STATIC ${DUKTAPE_BUILD_DIR}/duktape.c)
target_include_directories(duktape_embedded SYSTEM PUBLIC ${DUKTAPE_BUILD_DIR})
target_compile_options(duktape_embedded PRIVATE -w -O2)
target_link_libraries(duktape_embedded PUBLIC m)
set_target_properties(duktape_embedded PROPERTIES POSITION_INDEPENDENT_CODE ON)
