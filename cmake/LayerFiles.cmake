# What the build's source checks share: the layers file the build writes (hvx_check_layers in Hvx.cmake),
# the files of each library, and the project includes of a file. Included by CheckIncludes.cmake,
# CheckFileCycles.cmake and CheckSystemCalls.cmake, which take the source tree as HVX_ROOT and the layers
# file as HVX_LAYERS.
#
# The layers file has one line per library: <name>|<folder>,<folder>...|<dependency>,<dependency>...; folders
# relative to the root, dependencies as declared (those that are no library of the file, such as system
# libraries, are passed over).

# Reads the layers file: `libraries` lists the names; for each library, dirs_of_<name> its folders and
# declared_of_<name> its declared dependencies; for each folder, library_at_<folder> the library built from it.
macro(hvx_read_layers checker)
  if(NOT HVX_ROOT OR NOT HVX_LAYERS)
    message(FATAL_ERROR "usage: cmake -DHVX_ROOT=<source tree> -DHVX_LAYERS=<layers file> -P ${checker}")
  endif()
  if(NOT EXISTS "${HVX_LAYERS}")
    message(FATAL_ERROR "${checker}: no layers file ${HVX_LAYERS}: configure the build first")
  endif()
  file(STRINGS "${HVX_LAYERS}" hvx_layer_lines)
  set(libraries)
  foreach(hvx_line IN LISTS hvx_layer_lines)
    if(NOT hvx_line MATCHES "^([^|]+)\\|([^|]*)\\|(.*)$")
      message(FATAL_ERROR "${checker}: malformed line in ${HVX_LAYERS}: ${hvx_line}")
    endif()
    set(hvx_name "${CMAKE_MATCH_1}")
    string(REPLACE "," ";" dirs_of_${hvx_name} "${CMAKE_MATCH_2}")
    string(REPLACE "," ";" declared_of_${hvx_name} "${CMAKE_MATCH_3}")
    list(APPEND libraries ${hvx_name})
    foreach(hvx_dir IN LISTS dirs_of_${hvx_name})
      set(library_at_${hvx_dir} ${hvx_name})
    endforeach()
  endforeach()
endmacro()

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

# The files of library `name`: the sources of its folders and the headers below them, but not those in a
# tests/ folder or in another library's folder. Relative to the root.
function(library_files name out)
  set(files)
  foreach(dir IN LISTS dirs_of_${name})
    file(GLOB sources RELATIVE "${HVX_ROOT}" "${HVX_ROOT}/${dir}/*.cpp" "${HVX_ROOT}/${dir}/*.c")
    file(GLOB_RECURSE headers RELATIVE "${HVX_ROOT}" "${HVX_ROOT}/${dir}/*.h")
    list(APPEND files ${sources} ${headers})
  endforeach()
  list(REMOVE_DUPLICATES files)
  set(own)
  foreach(file IN LISTS files)
    if(file MATCHES "(^|/)tests/")
      continue()
    endif()
    owner_of("${file}" owner)
    if(owner STREQUAL name)
      list(APPEND own "${file}")
    endif()
  endforeach()
  set(${out} ${own} PARENT_SCOPE)
endfunction()

# The project includes of `file`: for each include in double quotes that names a file of the tree, from the
# root ("common/Text.h") or from the including file's folder, the include as written in <out>_written and
# the file it names (relative to the root) at the same place of <out>_target. Others (generated files, system
# headers in quotes) are passed over.
function(project_includes file out)
  get_filename_component(file_dir "${file}" DIRECTORY)
  file(STRINGS "${HVX_ROOT}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  set(written)
  set(targets)
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
      continue()
    endif()
    set(include "${CMAKE_MATCH_1}")
    if(EXISTS "${HVX_ROOT}/${include}" AND NOT IS_DIRECTORY "${HVX_ROOT}/${include}")
      set(target "${include}")
    elseif(EXISTS "${HVX_ROOT}/${file_dir}/${include}")
      file(RELATIVE_PATH target "${HVX_ROOT}" "${HVX_ROOT}/${file_dir}/${include}")
    else()
      continue()
    endif()
    list(APPEND written "${include}")
    list(APPEND targets "${target}")
  endforeach()
  set(${out}_written ${written} PARENT_SCOPE)
  set(${out}_target ${targets} PARENT_SCOPE)
endfunction()
