# The system call check: calls on the operating system stay in platform/, behind its stand-ins (one interface
# per facility, contract in its header, Linux in its .cpp; platform/README.md). The check reads the files below
# every library's folders, programs' folders within them included, and fails naming each file outside
# platform/ that includes a header of the operating system's interface (<unistd.h>, <sys/...>, <dlfcn.h> ...).
# Test code may call the system as it likes: files in a folder named tests or testing, or whose name ends in
# "tests", take no part.
#   cmake -DHVX_ROOT=<source tree> -DHVX_LAYERS=<layers file> -P cmake/CheckSystemCalls.cmake
#
# HVX_KNOWN_SYSTEM_CALLS (by default the list below) names the files that still call the system themselves:
# they pass; the check fails on any other file that does, and on a listed file that no longer does, so the
# list cannot outlive the calls.

cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/LayerFiles.cmake)
hvx_read_layers(CheckSystemCalls.cmake)

# The files that still call the system themselves: none. The list only shrinks: a new call goes into
# platform/, never onto this list.
if(NOT DEFINED HVX_KNOWN_SYSTEM_CALLS)
  set(HVX_KNOWN_SYSTEM_CALLS
  )
endif()

# The headers of the operating system's interface: POSIX's and Linux's own, not the C and C++ libraries'.
set(system_header
    "(unistd|fcntl|dlfcn|pthread|signal|spawn|dirent|termios|poll|sched|pwd|grp|netdb|ifaddrs|syslog|semaphore|mqueue|utmp|utmpx|utime|ucontext|execinfo|link|mntent|shadow)\\.h|(sys|linux|net|netinet|arpa)/[^>]+")

# The C library's calls on the environment, on temporary names and on the shell. A call with or without "std::"
# or "::" counts; a member or another namespace's function of the same name does not, nor a line comment.
set(library_call_names "getenv|secure_getenv|setenv|unsetenv|putenv|clearenv|mkdtemp|mkstemps?|mkostemps?|realpath|system")
set(library_call "(^|[^A-Za-z0-9_:.>])((std)?::)?(${library_call_names})[ \t]*\\(")

set(files)
foreach(name IN LISTS libraries)
  foreach(dir IN LISTS dirs_of_${name})
    file(GLOB_RECURSE found RELATIVE "${HVX_ROOT}" "${HVX_ROOT}/${dir}/*.cpp" "${HVX_ROOT}/${dir}/*.c"
         "${HVX_ROOT}/${dir}/*.h")
    list(APPEND files ${found})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES files)
list(SORT files)

set(failures 0)
set(calling)  # the files found calling the system
foreach(file IN LISTS files)
  if(file MATCHES "^platform/" OR file MATCHES "(^|/)(tests|testing|[^/]*tests)/")
    continue()
  endif()
  file(STRINGS "${HVX_ROOT}/${file}" candidates REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"](${system_header})[>\"]")
  # In quotes, a file of the tree is a project header that only shares the name.
  get_filename_component(file_dir "${file}" DIRECTORY)
  set(lines)
  foreach(line IN LISTS candidates)
    if(line MATCHES "\"([^\"]+)\"")
      set(quoted "${CMAKE_MATCH_1}")
      if(EXISTS "${HVX_ROOT}/${quoted}" OR EXISTS "${HVX_ROOT}/${file_dir}/${quoted}")
        continue()
      endif()
    endif()
    list(APPEND lines "${line}")
  endforeach()
  file(STRINGS "${HVX_ROOT}/${file}" calls REGEX "${library_call}")
  foreach(line IN LISTS calls)
    string(STRIP "${line}" stripped)
    if(stripped MATCHES "^//")
      continue()
    endif()
    string(REGEX MATCH "((std)?::)?(${library_call_names})[ \t]*\\(" call "${line}")
    list(APPEND lines "${call}")
  endforeach()
  if(NOT lines)
    continue()
  endif()
  list(APPEND calling "${file}")
  if(file IN_LIST HVX_KNOWN_SYSTEM_CALLS)
    continue()
  endif()
  math(EXPR failures "${failures} + 1")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    message("${file}: ${line}: a call on the operating system outside platform/. Put it behind a stand-in of "
            "platform/ (the facility's own, or a new one: one interface, its contract in the header, the Linux "
            "calls in its .cpp; see platform/README.md) and call that instead.")
  endforeach()
endforeach()

foreach(file IN LISTS HVX_KNOWN_SYSTEM_CALLS)
  if(NOT file IN_LIST calling)
    math(EXPR failures "${failures} + 1")
    message("${file} no longer calls the system itself: take it off HVX_KNOWN_SYSTEM_CALLS in "
            "CheckSystemCalls.cmake.")
  endif()
endforeach()

if(failures GREATER 0)
  message(FATAL_ERROR "system call check: ${failures} file(s) calling the operating system outside platform/, or "
                      "stale entries of the list")
endif()
list(LENGTH HVX_KNOWN_SYSTEM_CALLS known)
list(LENGTH files count)
message("system call check: no new call on the operating system outside platform/ in ${count} files (${known} "
        "listed files left to move behind it)")
