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
  # The tests of the windows read the cursor the screen shows (ui/gtk/tests/XLooks.h).
  pkg_check_modules(XFIXES REQUIRED IMPORTED_TARGET xfixes x11)
endif()
if(HVX_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()
pkg_check_modules(PSL REQUIRED IMPORTED_TARGET libpsl)
# The desktop's window list (the system report's running applications) is read over the X protocol.
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
# DHCP leases (the system report's DHCP lines, proxy scripts offered by DHCP) are asked of NetworkManager over
# the system bus.
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
# The presenter shows the windows with GTK 3.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
# The tray icon is a StatusNotifierItem on the session bus whose menu libdbusmenu serves (an XEmbed icon
# where no watcher is).
pkg_check_modules(DBUSMENU REQUIRED IMPORTED_TARGET dbusmenu-glib-0.4)
# Remembered passwords are kept in the desktop's keyring through the Secret Service API.
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)

# duktape runs proxy scripts. Debian's shared library is built without the execution time-out hook, so
# the amalgamated source that duktape-dev ships is built here with the hook switched on at the
# customisation point its configuration header provides; the rest of the configuration is Debian's.
# Two constants of the engine are adjusted so that the hook bounds a script's time: the regular
# expression matcher asks it every 4096 steps (a backtracking pattern otherwise runs up to 10^9 steps,
# a minute, before it stops), and the interpreter every 1024 instructions instead of every 262144 (so a
# loop of slow built-in calls is stopped soon after the limit too).
# Made before the sanitizer options are added: it is a dependency, not our code.
find_path(DUKTAPE_SOURCE_DIR duktape.c PATHS /usr/share/duktape NO_DEFAULT_PATH REQUIRED)
set(DUKTAPE_BUILD_DIR ${CMAKE_BINARY_DIR}/duktape)

# Replaces `old` by `new` in the text variable `name`; an old text that is missing stops the
# configuration, so a changed duktape is noticed.
function(hvx_duktape_adjust name old new)
  string(FIND "${${name}}" "${old}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "duktape's source has no \"${old}\"")
  endif()
  string(REPLACE "${old}" "${new}" adjusted "${${name}}")
  set(${name} "${adjusted}" PARENT_SCOPE)
endfunction()

# Writes the text to `file` of the build folder, touching it only when it changed.
function(hvx_duktape_write file text)
  file(WRITE ${DUKTAPE_BUILD_DIR}/${file}.new "${text}")
  configure_file(${DUKTAPE_BUILD_DIR}/${file}.new ${DUKTAPE_BUILD_DIR}/${file} COPYONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${DUKTAPE_SOURCE_DIR}/${file})
endfunction()

file(READ ${DUKTAPE_SOURCE_DIR}/duk_config.h DUKTAPE_CONFIG)
hvx_duktape_adjust(DUKTAPE_CONFIG "/* __OVERRIDE_DEFINES__ */" "/* __OVERRIDE_DEFINES__ */
/* The embedder's execution time-out (defined by the proxy script runner). */
#define DUK_USE_INTERRUPT_COUNTER
#define DUK_USE_EXEC_TIMEOUT_CHECK(udata) hvx_duktape_timed_out(udata)
#if defined(__cplusplus)
extern \"C\" duk_bool_t hvx_duktape_timed_out(void *udata);
#else
duk_bool_t hvx_duktape_timed_out(void *udata);
#endif")
hvx_duktape_write(duk_config.h "${DUKTAPE_CONFIG}")

file(READ ${DUKTAPE_SOURCE_DIR}/duktape.c DUKTAPE_SOURCE)
hvx_duktape_adjust(DUKTAPE_SOURCE "#define DUK_HTHREAD_INTCTR_DEFAULT (256L * 1024L)"
                   "#define DUK_HTHREAD_INTCTR_DEFAULT 1024L")
hvx_duktape_adjust(DUKTAPE_SOURCE "if (re_ctx->steps_count >= re_ctx->steps_limit) {"
                   "if (re_ctx->steps_count >= re_ctx->steps_limit || ((re_ctx->steps_count & 0xfffU) == 0 && DUK_USE_EXEC_TIMEOUT_CHECK(re_ctx->thr->heap->heap_udata))) {")
hvx_duktape_write(duktape.c "${DUKTAPE_SOURCE}")
configure_file(${DUKTAPE_SOURCE_DIR}/duktape.h ${DUKTAPE_BUILD_DIR}/duktape.h COPYONLY)
add_library(duktape_embedded STATIC ${DUKTAPE_BUILD_DIR}/duktape.c)
target_include_directories(duktape_embedded SYSTEM PUBLIC ${DUKTAPE_BUILD_DIR})
# The test builds need it to work, not to be debugged or fast: without debug information and at -O1 it
# compiles in a third of the time.
target_compile_options(duktape_embedded PRIVATE -w $<IF:$<CONFIG:Debug>,-O1,-O2> $<$<CONFIG:Debug>:-g0>)
target_link_libraries(duktape_embedded PUBLIC m)
set_target_properties(duktape_embedded PROPERTIES POSITION_INDEPENDENT_CODE ON)
