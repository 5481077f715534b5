# Runs an example script through the headless host and passes only with the exit status the
# script states in a leading comment line "# exit: N" (0 when it states none).
#   cmake -DKVVALMO=path/to/kvvalmo -DSCRIPT=example.kvs -P run_example.cmake
set(expected 0)
file(STRINGS "${SCRIPT}" lines)
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^#")
    break()
  endif()
  if(line MATCHES "^# exit: ([0-9]+)$")
    set(expected "${CMAKE_MATCH_1}")
  endif()
endforeach()
execute_process(COMMAND "${KVVALMO}" --headless --script "${SCRIPT}"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
if(NOT status STREQUAL expected)
  message(FATAL_ERROR "${SCRIPT} exited with ${status}, not ${expected}")
endif()
