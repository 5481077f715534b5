// A host folder of the test's own, a copy of the staged one, whose records real host processes
// on the simulator write: the line the dashboard shows.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs/temp_dir.h"
#include "records/store.h"

namespace kv::browser {

// One host process: its script, fed on standard input, and the exit status it must end with
// (3 when an operation of it fails, docs/scripts.md).
struct HostRun {
  std::vector<std::string> lines;
  int exitStatus = 0;
};

class HostFolder {
 public:
  // Nothing, with `error` set, when the staged folder cannot be copied.
  static std::unique_ptr<HostFolder> copy(const std::string& staged, std::string& error);

  const std::string& path() const { return path_; }
  const std::string& scratch() const { return dir_.path(); }
  // Runs `host --host-folder DIR --headless --script -`. Empty once it ended with the run's
  // status, else why not, with what the host printed.
  std::string run(const std::string& host, const HostRun& r);
  // What Records/records.sqlite holds, newest first.
  std::optional<std::vector<records::Record>> records(const records::Filter& f,
                                                      std::string& error) const;

 private:
  HostFolder() = default;
  fs::TempDir dir_;
  std::string path_;
  int runs_ = 0;  // names each run's script and output
};

// A script word that holds blanks, quotes or backslashes, quoted as the runner reads it back.
std::string scriptWord(const std::string& text);

}  // namespace kv::browser
