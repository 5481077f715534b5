// `kvvalmo serve` on a host folder, as a process of its own on a free port of the loopback.
#pragma once

#include <memory>
#include <string>

#include "dashboard/testing/child_process.h"

namespace kv::browser {

class DashboardServer {
 public:
  // Starts it on `listen` and waits (within a bound of real time) for its one line on standard
  // error, `kvvalmo serve: http://ADDR:PORT/`. Nothing, with `error` set and its output, when
  // that line does not come.
  static std::unique_ptr<DashboardServer> start(const std::string& host,
                                                const std::string& hostFolder,
                                                const std::string& scratch, std::string& error,
                                                const std::string& listen = "127.0.0.1:0");
  // Ends it with SIGTERM if still running.
  ~DashboardServer();

  const std::string& url() const { return url_; }  // ends with '/'
  // SIGTERM. Empty once it ended within the bound, cleanly or by the signal; else why not,
  // with its output.
  std::string stop();
  std::string errors() const { return readFile(stderr_); }

 private:
  DashboardServer() = default;
  std::unique_ptr<ChildProcess> child_;
  std::string url_, stderr_;
};

}  // namespace kv::browser
