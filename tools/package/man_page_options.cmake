# Fails naming each option and subcommand of `PROGRAM --help` that its man page leaves out.
#   cmake -DPROGRAM=path/to/kvvalmo -DPAGE=kvvalmo.1 -P man_page_options.cmake
get_filename_component(name "${PROGRAM}" NAME)
execute_process(COMMAND "${PROGRAM}" --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${name} --help ended with ${status}")
endif()
file(READ "${PAGE}" page)
# roff writes a hyphen in an option as \-, and a font change as \fB ... \fP.
string(REPLACE "\\-" "-" page "${page}")
string(REGEX REPLACE "\\\\f[BIRP]" "" page "${page}")
# An option starts a word of the usage: after a space, "[" or "|". A "[" would also break the
# list, so those become spaces first.
string(REGEX REPLACE "[[|]" " " help "${help}")
string(REGEX MATCHALL " --?[a-z][a-z-]*" options "${help}")
# A subcommand is the word after the program's name in a usage line.
string(REGEX MATCHALL "${name} [a-z][a-z-]*" subcommands "${help}")
list(TRANSFORM subcommands REPLACE "^${name}" "")
list(APPEND options ${subcommands})
list(REMOVE_DUPLICATES options)
set(missing)
foreach(option IN LISTS options)
  string(SUBSTRING "${option}" 1 -1 option)
  string(REGEX REPLACE "-$" "" option "${option}")
  # The whole word: --sim must not pass for --simulator.
  string(REGEX MATCH "(^|[^a-z-])${option}([^a-z-]|$)" at "${page}")
  if(NOT at)
    list(APPEND missing "${option}")
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "the man page of ${name} does not name: ${missing}")
endif()
