// kvvalmo serve: the read-only web dashboard over the record store of a host folder.
#pragma once

#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace kv::dashboard {

struct ServeOptions {
  std::string hostFolder;
  std::string address = "127.0.0.1";
  int port = 8470;
  bool help = false;
};

// The words after "serve"; nothing, with the reason, for words that are not understood.
// `hostFolder` is the default folder.
std::optional<ServeOptions> parseServeOptions(const std::vector<std::string>& args,
                                              const std::string& hostFolder, std::string& error);

// Serves until SIGINT or SIGTERM: 0 then, 1 when it cannot start, 2 bad usage. --help: the
// usage on `out`, 0.
int runServe(const std::vector<std::string>& args, const std::string& defaultHostFolder,
             std::ostream& err, std::ostream& out = std::cout);

}  // namespace kv::dashboard
