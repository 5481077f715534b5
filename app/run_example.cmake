cmake_minimum_required(VERSION 3.20)
# Runs an example script through the headless host and passes only with the exit status the
# script states in a leading comment line "# exit: N" (0 when it states none).
#   cmake -DKVVALMO=path/to/kvvalmo -DSCRIPT=example.kvs -P run_example.cmake
# Or any command line of kvvalmo and the status it must end with:
#   cmake -DKVVALMO=path/to/kvvalmo "-DARGS=--device usb" -DEXPECT=2 -P run_example.cmake
# With -DSTAGE=DIR -DCOPY=DIR the run is on a fresh copy of the staged sample, made at COPY,
# so that its records, backups and settings stay there (a command line that names its own
# --host-folder keeps it).
if(DEFINED ARGS)
  separate_arguments(args UNIX_COMMAND "${ARGS}")
  set(expected "${EXPECT}")
  set(what "kvvalmo ${ARGS}")
else()
  set(args --headless --script "${SCRIPT}")
  set(expected 0)
  set(what "${SCRIPT}")
  file(STRINGS "${SCRIPT}" lines)
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^#")
      break()
    endif()
    if(line MATCHES "^# exit: ([0-9]+)$")
      set(expected "${CMAKE_MATCH_1}")
    endif()
  endforeach()
endif()
if(DEFINED COPY AND NOT "--host-folder" IN_LIST args)
  file(REMOVE_RECURSE "${COPY}")
  file(COPY "${STAGE}/" DESTINATION "${COPY}")
  list(GET args 0 first)
  if(first STREQUAL "records" OR first STREQUAL "serve")
    list(INSERT args 1 --host-folder "${COPY}")
  else()
    list(INSERT args 0 --host-folder "${COPY}")
  endif()
endif()
execute_process(COMMAND "${KVVALMO}" ${args}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
if(NOT status STREQUAL expected)
  message(FATAL_ERROR "${what} exited with ${status}, not ${expected}")
endif()
