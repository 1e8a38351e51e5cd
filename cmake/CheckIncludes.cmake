# The include check: every project include of a library lies within the library itself or the libraries it
# declares (DEPS of hvx_library), directly or through them. The build records the libraries in a layers file
# (hvx_write_layers in Hvx.cmake); this script holds the sources against it and fails naming each file and
# include that leaves the declared layers.
#   cmake -DHVX_ROOT=<source tree> -DHVX_LAYERS=<layers file> -P cmake/CheckIncludes.cmake
#
# The layers file is described in LayerFiles.cmake. A library's files are the sources of its folders and the
# headers below them, but not those in a tests/ folder or in another library's folder. A project include is
# one in double quotes that names a file of the tree, from the root ("common/Text.h") or from the including
# file's folder; the file belongs to the library whose folder holds it most closely. Nor may the declared
# dependencies run in a circle.

cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/LayerFiles.cmake)
hvx_read_layers(CheckIncludes.cmake)

# Each library's dependencies, declared and inherited.
foreach(name IN LISTS libraries)
  set(reach)
  set(pending ${declared_of_${name}})
  while(pending)
    list(POP_FRONT pending dep)
    if(NOT DEFINED dirs_of_${dep} OR dep IN_LIST reach)
      continue()
    endif()
    list(APPEND reach ${dep})
    list(APPEND pending ${declared_of_${dep}})
  endwhile()
  set(reach_of_${name} ${reach})
endforeach()

set(failures 0)

# The layers stand on each other: a library that depends on itself through another has an arrow running up,
# whatever its includes are.
foreach(name IN LISTS libraries)
  foreach(dep IN LISTS declared_of_${name})
    if(dep STREQUAL name OR (DEFINED reach_of_${dep} AND name IN_LIST reach_of_${dep}))
      math(EXPR failures "${failures} + 1")
      message("hvx_library(NAME ${name}) depends on ${dep}, which depends on ${name}: the "
              "libraries run in a circle. Take ${dep} out of the DEPS of ${name}, or the other way round, and let "
              "the library above hand in what the one below needs (an interface or a callback).")
    endif()
  endforeach()
endforeach()

foreach(name IN LISTS libraries)
  library_files(${name} files)
  foreach(file IN LISTS files)
    project_includes("${file}" found)
    foreach(include target IN ZIP_LISTS found_written found_target)
      owner_of("${target}" used)
      if(used STREQUAL name OR used IN_LIST reach_of_${name})
        continue()
      endif()
      math(EXPR failures "${failures} + 1")
      string(REPLACE ";" ", " declared "${reach_of_${name}}")
      if(used STREQUAL "")
        message("${file}: #include \"${include}\": ${target} belongs to no library. Build its folder with "
                "hvx_library, and add that library to the DEPS of hvx_library(NAME ${name}).")
      else()
        message("${file}: #include \"${include}\": ${target} belongs to library ${used}, which ${name} does not "
                "depend on (it reaches: ${declared}). If ${name} may use ${used}, add ${used} to the DEPS of "
                "hvx_library(NAME ${name}); if ${used} stands above ${name}, let the owner above hand in what "
                "${name} needs (an interface or a callback) instead.")
      endif()
    endforeach()
  endforeach()
endforeach()

if(failures GREATER 0)
  message(FATAL_ERROR "include check: ${failures} include(s) or dependencies outside the declared layers")
endif()
list(LENGTH libraries library_count)
message("include check: the includes of ${library_count} libraries keep to their declared dependencies")
