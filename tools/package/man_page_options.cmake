# Fails naming each option of `kvvalmo --help` that the man page leaves out.
#   cmake -DKVVALMO=path/to/kvvalmo -DPAGE=kvvalmo.1 -P man_page_options.cmake
execute_process(COMMAND "${KVVALMO}" --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "kvvalmo --help ended with ${status}")
endif()
file(READ "${PAGE}" page)
# roff writes a hyphen in an option as \-.
string(REPLACE "\\-" "-" page "${page}")
# An option starts a word of the usage: after a space, "[" or "|". A "[" would also break the
# list, so those become spaces first.
string(REGEX REPLACE "[[|]" " " help "${help}")
string(REGEX MATCHALL " --?[a-z][a-z-]*" options "${help}")
list(REMOVE_DUPLICATES options)
set(missing)
foreach(option IN LISTS options)
  string(SUBSTRING "${option}" 1 -1 option)
  string(REGEX REPLACE "-$" "" option "${option}")
  # The whole word: --sim must not pass for --simulator.
  string(REGEX MATCH "${option}([^a-z-]|$)" at "${page}")
  if(NOT at)
    list(APPEND missing "${option}")
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "the man page does not name: ${missing}")
endif()
