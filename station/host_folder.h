// The host folder of an installed kvvalmo: one for each user, made from the installed sample
// at the first start and the user's own from then on.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kv::app {

// What an installed program was installed with.
struct InstalledLayout {
  std::string sample;     // <prefix>/share/kvvalmo, read only
  std::string libraries;  // <prefix>/lib/kvvalmo: the plug-ins and the reader library
};

// The real path of the running program, empty when the system does not tell.
std::string programPath();

// The layout around the program at `program`, or nothing when no sample installation is
// installed beside it, as for a program in a build tree.
std::optional<InstalledLayout> installedLayout(const std::string& program);

// $XDG_DATA_HOME/kvvalmo, else $HOME/.local/share/kvvalmo (a relative XDG_DATA_HOME counts as
// unset); empty when neither names an absolute folder.
std::string userHostFolder(const char* xdgDataHome, const char* home);

// Makes `folder` unless it holds something already: a copy of the sample whose Plugins/ links
// to each of `libraries` in the layout's library folder, so the libraries stay where the
// package put them and upgrades reach them. Nothing of it is writable by others, whatever the
// umask. An existing folder is never touched, so a user's settings survive every start and
// upgrade. 0 when the folder is there; 1 with the reason in `error`.
int makeHostFolder(const InstalledLayout& layout, const std::vector<std::string>& libraries,
                   const std::string& folder, std::string& error);

// For this process: the per-user host folder when the program runs installed, else empty.
std::string installedHostFolder();

// Makes the per-user host folder when `chosen` is it; any other folder is the user's
// business. 0 when there is nothing to do or it was made; 1 with the reason in `error`.
int prepareHostFolder(const std::string& chosen, std::string& error);

// Where kvvalmo works unless told otherwise: the kvValmo folder beside the program's own folder
// when it holds a kvValmo.ini, the per-user host folder of an installed program, else the
// build's staged sample.
std::string defaultHostFolder();

}  // namespace kv::app
