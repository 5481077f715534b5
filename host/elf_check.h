// Whether a shared object can be handed to the dynamic loader safely. The loader maps a
// library's segments where its headers say they are; a segment past the end of a cut-short
// file is mapped all the same, and the first touch of it kills the process with SIGBUS.
#pragma once

#include <string>

namespace kv::host {

// Empty when `path` is a regular file holding a shared object of this machine's ELF class and
// byte order whose ELF header, program headers, every segment's file bytes and section header
// table all lie within the file; else what is wrong, in a few words.
std::string elfLoadProblem(const std::string& path);

}  // namespace kv::host
