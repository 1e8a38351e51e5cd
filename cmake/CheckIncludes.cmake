# The include check: every project include of a library lies within the library itself or the libraries it
# declares (DEPS of hvx_library), directly or through them. The build records the libraries in a layers file
# (hvx_write_layers in Hvx.cmake); this script holds the sources against it and fails naming each file and
# include that leaves the declared layers.
#   cmake -DHVX_ROOT=<source tree> -DHVX_LAYERS=<layers file> -P cmake/CheckIncludes.cmake
#
# The layers file has one line per library: <name>|<folder>,<folder>...|<dependency>,<dependency>...; folders
# relative to the root, dependencies as declared (those that are no library of the file, such as system
# libraries, are passed over).
#
# A library's files are the sources of its folders and the headers below them, but not those in a tests/
# folder or in another library's folder. A project include is one in double quotes that names a file of the
# tree, from the root ("common/Text.h") or from the including file's folder; the file belongs to the library
# whose folder holds it most closely. Nor may the declared dependencies run in a circle.

cmake_minimum_required(VERSION 3.25)

if(NOT HVX_ROOT OR NOT HVX_LAYERS)
  message(FATAL_ERROR "usage: cmake -DHVX_ROOT=<source tree> -DHVX_LAYERS=<layers file> -P CheckIncludes.cmake")
endif()
if(NOT EXISTS "${HVX_LAYERS}")
  message(FATAL_ERROR "include check: no layers file ${HVX_LAYERS}: configure the build first")
endif()

file(STRINGS "${HVX_LAYERS}" layer_lines)
set(libraries)
foreach(line IN LISTS layer_lines)
  if(NOT line MATCHES "^([^|]+)\\|([^|]*)\\|(.*)$")
    message(FATAL_ERROR "include check: malformed line in ${HVX_LAYERS}: ${line}")
  endif()
  set(name "${CMAKE_MATCH_1}")
  string(REPLACE "," ";" dirs "${CMAKE_MATCH_2}")
  string(REPLACE "," ";" deps "${CMAKE_MATCH_3}")
  list(APPEND libraries ${name})
  set(dirs_of_${name} ${dirs})
  set(declared_of_${name} ${deps})
  foreach(dir IN LISTS dirs)
    set(library_at_${dir} ${name})
    list(APPEND all_dirs ${dir})
  endforeach()
endforeach()

# The library whose folder holds `path` (relative to the root) most closely, or "" when none does.
function(owner_of path out)
  get_filename_component(dir "${path}" DIRECTORY)
  while(TRUE)
    if(DEFINED library_at_${dir})
      set(${out} ${library_at_${dir}} PARENT_SCOPE)
      return()
    endif()
    if(dir STREQUAL "" OR dir STREQUAL ".")
      break()
    endif()
    get_filename_component(dir "${dir}" DIRECTORY)
  endwhile()
  set(${out} "" PARENT_SCOPE)
endfunction()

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
  set(files)
  foreach(dir IN LISTS dirs_of_${name})
    file(GLOB sources RELATIVE "${HVX_ROOT}" "${HVX_ROOT}/${dir}/*.cpp" "${HVX_ROOT}/${dir}/*.c")
    file(GLOB_RECURSE headers RELATIVE "${HVX_ROOT}" "${HVX_ROOT}/${dir}/*.h")
    list(APPEND files ${sources} ${headers})
  endforeach()
  list(REMOVE_DUPLICATES files)
  foreach(file IN LISTS files)
    if(file MATCHES "(^|/)tests/")
      continue()
    endif()
    owner_of("${file}" owner)
    if(NOT owner STREQUAL name)
      continue()
    endif()
    get_filename_component(file_dir "${file}" DIRECTORY)
    file(STRINGS "${HVX_ROOT}/${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS includes)
      if(NOT line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
        continue()
      endif()
      set(include "${CMAKE_MATCH_1}")
      if(EXISTS "${HVX_ROOT}/${include}" AND NOT IS_DIRECTORY "${HVX_ROOT}/${include}")
        set(target "${include}")
      elseif(EXISTS "${HVX_ROOT}/${file_dir}/${include}")
        file(RELATIVE_PATH target "${HVX_ROOT}" "${HVX_ROOT}/${file_dir}/${include}")
      else()
        continue()  # not a file of the tree: generated, or a system header in quotes
      endif()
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
