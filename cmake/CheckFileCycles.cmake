# The cycle check: the files of a library include each other one way only, never in a circle. Here a file is a
# header and its source together (ui/kit/Window.h and ui/kit/Window.cpp are the file ui/kit/Window), and one
# file includes another when either of its parts has a project include (LayerFiles.cmake) of a part of the
# other. Files in a circle can be neither read, built nor tested one without the others; the check fails
# naming the files of each circle and the includes that close it, and says how to untie it.
#   cmake -DHVX_ROOT=<source tree> -DHVX_LAYERS=<layers file> -P cmake/CheckFileCycles.cmake
#
# The files of a library are those the include check holds to the layers (CheckIncludes.cmake): tests/
# folders take no part. HVX_KNOWN_CYCLES (by default the list below) names the files of the circles that are
# still to be untied: a circle whose files are all on it passes; the check fails on a circle with a file that
# is not, and on a listed file that is in no circle any more, so the list cannot outlive the circles.

cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/LayerFiles.cmake)
hvx_read_layers(CheckFileCycles.cmake)

# Every circle is untied, so the list is empty. It only shrinks: a new circle is untied, never added here.
if(NOT DEFINED HVX_KNOWN_CYCLES)
  set(HVX_KNOWN_CYCLES
  )
endif()

function(stem_of path out)
  string(REGEX REPLACE "\\.(h|cpp|c)$" "" stem "${path}")
  set(${out} "${stem}" PARENT_SCOPE)
endfunction()

set(failures 0)
set(circled)  # the files of every circle found
set(circle_count 0)

foreach(name IN LISTS libraries)
  # The graph of the library's files: out_<file> the files it includes, in_<file> those that include it,
  # why_<file>+<included> the includes that make the arrow.
  library_files(${name} files)
  set(stems)
  foreach(file IN LISTS files)
    stem_of("${file}" from)
    list(APPEND stems "${from}")
    project_includes("${file}" found)
    foreach(target IN LISTS found_target)
      stem_of("${target}" to)
      owner_of("${target}" used)
      if(to STREQUAL from OR NOT used STREQUAL name)
        continue()
      endif()
      if(NOT to IN_LIST out_${from})
        list(APPEND out_${from} "${to}")
        list(APPEND in_${to} "${from}")
      endif()
      list(APPEND why_${from}+${to} "${file} includes ${target}")
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES stems)

  # A file that includes none of the others left, or that none of them includes, is in no circle: take such
  # files away until none is left to take.
  foreach(stem IN LISTS stems)
    set(alive_${stem} TRUE)
  endforeach()
  set(remaining ${stems})
  set(changed TRUE)
  while(changed)
    set(changed FALSE)
    set(kept)
    foreach(stem IN LISTS remaining)
      set(leaves FALSE)
      set(enters FALSE)
      foreach(to IN LISTS out_${stem})
        if(alive_${to})
          set(leaves TRUE)
          break()
        endif()
      endforeach()
      foreach(from IN LISTS in_${stem})
        if(alive_${from})
          set(enters TRUE)
          break()
        endif()
      endforeach()
      if(leaves AND enters)
        list(APPEND kept "${stem}")
      else()
        set(alive_${stem} FALSE)
        set(changed TRUE)
      endif()
    endforeach()
    set(remaining ${kept})
  endwhile()

  # What is left lies on circles or between them: each circle is the files that both reach a file and are
  # reached from it.
  while(remaining)
    list(GET remaining 0 start)
    foreach(direction IN ITEMS out in)
      set(reached_${direction} "${start}")
      set(pending "${start}")
      while(pending)
        list(POP_FRONT pending stem)
        foreach(next IN LISTS ${direction}_${stem})
          if(alive_${next} AND NOT next IN_LIST reached_${direction})
            list(APPEND reached_${direction} "${next}")
            list(APPEND pending "${next}")
          endif()
        endforeach()
      endwhile()
    endforeach()
    set(circle)
    foreach(stem IN LISTS reached_out)
      if(stem IN_LIST reached_in)
        list(APPEND circle "${stem}")
        set(alive_${stem} FALSE)
      endif()
    endforeach()
    list(REMOVE_ITEM remaining ${circle})
    list(LENGTH circle size)
    if(size LESS 2)
      continue()
    endif()
    list(SORT circle)
    list(APPEND circled ${circle})
    math(EXPR circle_count "${circle_count} + 1")
    set(unlisted)
    foreach(stem IN LISTS circle)
      if(NOT stem IN_LIST HVX_KNOWN_CYCLES)
        list(APPEND unlisted "${stem}")
      endif()
    endforeach()
    if(NOT unlisted)
      continue()
    endif()
    math(EXPR failures "${failures} + 1")
    string(REPLACE ";" ", " shown "${circle}")
    message("library ${name}: the files ${shown} include each other in a circle:")
    foreach(from IN LISTS circle)
      foreach(to IN LISTS out_${from})
        if(to IN_LIST circle)
          foreach(why IN LISTS why_${from}+${to})
            message("  ${why}")
          endforeach()
        endif()
      endforeach()
    endforeach()
    message("  Untie it: find the include that runs up, from a file below to one that uses it, and take it out. "
            "Where the file below only names a class (a reference, a pointer, a smart pointer), a forward "
            "declaration does; where it calls the one above, give it an interface of its own that the file above "
            "implements and hands in; what both need goes into a file of its own below them both.")
  endwhile()
endforeach()

foreach(stem IN LISTS HVX_KNOWN_CYCLES)
  if(NOT stem IN_LIST circled)
    math(EXPR failures "${failures} + 1")
    message("${stem} is in no circle any more: take it off HVX_KNOWN_CYCLES in CheckFileCycles.cmake.")
  endif()
endforeach()

if(failures GREATER 0)
  message(FATAL_ERROR "cycle check: ${failures} circle(s) of includes between files, or stale entries of the list")
endif()
list(LENGTH HVX_KNOWN_CYCLES known)
message("cycle check: no new circle of includes between files (${circle_count} circle(s) of ${known} listed files "
        "left to untie)")
