# Carries a file's bytes into the program as a function that returns them, so that what is served
# is exactly the file an editor and a linter see. The bytes are written as numbers, so nothing in
# the file can end or bend the array. Included, this defines kv_embed_asset(); run with -P, it
# writes one source file.

if(CMAKE_SCRIPT_MODE_FILE)
  # -DINPUT=<file> -DOUTPUT=<source> -DFUNCTION=<qualified name> -DHEADER=<header declaring it>
  file(READ "${INPUT}" hex HEX)
  string(REPEAT "[0-9a-f][0-9a-f]" 12 line)  # twelve bytes to a line
  string(REGEX REPLACE "(${line})" "\\1\n    " lines "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " bytes "${lines}")
  string(REGEX REPLACE " \n" "\n" bytes "${bytes}")
  # The closing zero keeps an empty file a valid array; it is not part of the bytes.
  file(WRITE "${OUTPUT}" "// Made at build time from ${INPUT}: edit that file, not this one.
#include \"${HEADER}\"

namespace {
constexpr unsigned char kBytes[] = {
    ${bytes}0x00};
}  // namespace

std::string_view ${FUNCTION}() {
  return {reinterpret_cast<const char*>(kBytes), sizeof kBytes - 1};
}
")
  return()
endif()

# kv_embed_asset(<target> <file> <qualified function> <header>): <target> gets a source defining
# <function>, declared in <header> as `std::string_view <function>();`, made again whenever
# <file> changes.
function(kv_embed_asset target input function header)
  get_filename_component(input "${input}" ABSOLUTE)
  get_filename_component(name "${input}" NAME)
  set(output "${CMAKE_CURRENT_BINARY_DIR}/embedded/${target}/${name}.cpp")
  add_custom_command(OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DFUNCTION=${function}
      -DHEADER=${header} -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    DEPENDS "${input}" "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
    COMMENT "Embedding ${name} in ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE "${output}")
endfunction()
