// Whether a library may be loaded at all: whoever can replace it or the folder that holds it
// runs code in the host. As a login tool refuses a key file that others can write, a library
// is refused when anyone but this user and root could have put it there.
#pragma once

#include <sys/types.h>

#include <string>

namespace kv::host {

// The rule for one file or folder: empty when it is fine; else, for the user, the path, its
// mode or owner and that the library is not loaded.
std::string trustProblem(const std::string& path, mode_t mode, uid_t owner, uid_t self);

// The rule applied to the library, the folder holding it and, for a plug-in folder (one named
// Plugins), the host folder holding that; for a symbolic link, to the folders of its target as
// well; for the process's effective user. Empty too when `path` does not exist: the loader says
// that. A folder is named with the library it holds.
std::string untrustedLibrary(const std::string& path);

}  // namespace kv::host
