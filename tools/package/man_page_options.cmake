# Fails naming each option of `kvvalmo --help` that the man page leaves out.
#   cmake -DKVVALMO=path/to/kvvalmo -DPAGE=kvvalmo.1 -P man_page_options.cmake
execute_process(COMMAND "${KVVALMO}" --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "kvvalmo --help ended with ${status}")
endif()
file(READ "${PAGE}" page)
# roff writes a hyphen in an option as \-.
string(REPLACE "\\-" "-" page "${page}")
# An option starts a word of the usage: after a space, "[" or "|".
string(REGEX MATCHALL "[ [|]--?[a-z][a-z-]*" options "${help}")
list(REMOVE_DUPLICATES options)
set(missing)
foreach(option IN LISTS options)
  string(REGEX REPLACE "^.|-$" "" option "${option}")
  string(FIND "${page}" "${option}" at)
  if(at EQUAL -1)
    list(APPEND missing "${option}")
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "the man page does not name: ${missing}")
endif()
