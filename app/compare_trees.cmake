cmake_minimum_required(VERSION 3.20)
# Passes only when the folder ACTUAL holds exactly what EXPECTED holds, byte for byte: no file
# missing, changed or added. ALLOWED lists paths (relative to ACTUAL) that may be there besides,
# each a file or a folder that must stay empty. With MAKE, the command (a list) first makes
# ACTUAL afresh, the folder's path added as its last argument.
#   cmake -DEXPECTED=data -DACTUAL=out "-DMAKE=python3;tools/make_sample_data.py" -P compare_trees.cmake
#   cmake -DEXPECTED=data -DACTUAL=build/kvValmo "-DALLOWED=.staged;Plugins/Projects" \
#         "-DAFTER=rm -rf build/kvValmo and build again" -P compare_trees.cmake
if(DEFINED MAKE)
  list(GET MAKE 0 program)
  if(NOT program OR program MATCHES "-NOTFOUND$")
    message(FATAL_ERROR "cannot make ${ACTUAL}: its program was not found (${MAKE})")
  endif()
  file(REMOVE_RECURSE "${ACTUAL}")
  execute_process(COMMAND ${MAKE} "${ACTUAL}" RESULT_VARIABLE status)
  if(NOT status STREQUAL "0")
    message(FATAL_ERROR "${MAKE} ${ACTUAL} failed: ${status}")
  endif()
endif()
if(NOT IS_DIRECTORY "${EXPECTED}" OR NOT IS_DIRECTORY "${ACTUAL}")
  message(FATAL_ERROR "${EXPECTED} and ${ACTUAL} must both be folders")
endif()

file(GLOB_RECURSE expected LIST_DIRECTORIES true RELATIVE "${EXPECTED}" "${EXPECTED}/*")
file(GLOB_RECURSE actual LIST_DIRECTORIES true RELATIVE "${ACTUAL}" "${ACTUAL}/*")
set(faults "")
foreach(path IN LISTS expected)
  if(NOT EXISTS "${ACTUAL}/${path}")
    string(APPEND faults "\n  missing: ${path}")
  elseif(NOT IS_DIRECTORY "${EXPECTED}/${path}")
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${EXPECTED}/${path}"
      "${ACTUAL}/${path}" RESULT_VARIABLE differs OUTPUT_QUIET ERROR_QUIET)
    if(differs)
      string(APPEND faults "\n  changed: ${path}")
    endif()
  endif()
endforeach()
foreach(path IN LISTS actual)
  if(NOT path IN_LIST expected AND NOT path IN_LIST ALLOWED)
    string(APPEND faults "\n  added: ${path}")
  endif()
endforeach()
if(faults)
  message(FATAL_ERROR "${ACTUAL} differs from ${EXPECTED}:${faults}\n${AFTER}")
endif()
