/*
 * Runs `kvvalmo serve` for the browser tests and finds out the address it serves. start launches
 * the program with both outputs in files under the scratch folder, then rereads standard error
 * until a line names the address, the program ends or 15 s have passed. stop asks it to end and
 * reports when it does not do so in time; the destructor calls stop too, so a server that goes out
 * of scope is taken down.
 */
#include "dashboard/testing/dashboard_server.h"

#include <csignal>
#include <string_view>
#include <thread>

namespace kv::browser {
namespace {

using Clock = std::chrono::steady_clock;

// The first whole line of `text` that says where the server listens, when there is one: a
// warning (plain HTTP beyond loopback) may come before it.
std::optional<std::string> addressLine(const std::string& text) {
  // Text after the last line break is left for the next look, as the program may be halfway
  // through writing it.
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = text.substr(at, end - at);
    if (line.rfind("kvvalmo serve: http://", 0) == 0 ||
        line.rfind("kvvalmo serve: https://", 0) == 0)
      return line;
  }
  return std::nullopt;
}

// `kvvalmo serve: http://ADDR:PORT/` (or https)
bool isListening(const std::string& line) {
  const size_t colon = line.rfind(':');
  if (colon == std::string::npos || line.size() < colon + 3 || line.back() != '/') return false;
  const std::string port = line.substr(colon + 1, line.size() - colon - 2);
  return port.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

std::unique_ptr<DashboardServer> DashboardServer::start(const std::string& host,
                                                        const std::string& hostFolder,
                                                        const std::string& scratch,
                                                        std::string& error,
                                                        const std::string& listen) {
  std::unique_ptr<DashboardServer> s(new DashboardServer);
  s->stderr_ = scratch + "/serve.err";
  ChildOptions o;
  o.argv = {host, "serve", "--listen", listen, "--host-folder", hostFolder};
  o.stdoutFile = scratch + "/serve.out";
  o.stderrFile = s->stderr_;
  // `error` then already holds the reason from ChildProcess::start.
  s->child_ = ChildProcess::start(o, error);
  if (!s->child_) return nullptr;
  const auto deadline = Clock::now() + std::chrono::seconds(15);
  for (;;) {
    // Each round reads the whole file anew, so a line completed since the last look is found.
    const auto line = addressLine(s->errors());
    if (line && isListening(*line)) {
      s->url_ = line->substr(std::string_view("kvvalmo serve: ").size());
      return s;
    }
    // Stays empty while there is still reason to wait. A finished line of the wrong form fails at
    // once, since waiting would not change it.
    std::string why;
    if (line)
      why = "its line on standard error is not `kvvalmo serve: http://ADDR:PORT/`";
    else if (!s->child_->running())
      why = "it ended with status " + std::to_string(*s->child_->waitExit({})) +
            " before saying where it listens";
    else if (Clock::now() >= deadline)
      why = "it did not say where it listens within 15 s";
    if (!why.empty()) {
      error = "kvvalmo serve: " + why + "; standard error:\n" + s->errors() +
              "\nstandard output:\n" + readFile(o.stdoutFile);
      // Giving up destroys `s`, and with it stops a program that still runs.
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

DashboardServer::~DashboardServer() { stop(); }

std::string DashboardServer::stop() {
  // Nothing to do after an earlier stop or a failed start, so the destructor may follow an
  // explicit call.
  if (!child_) return "";
  child_->signal(SIGTERM);
  const auto status = child_->waitExit(std::chrono::seconds(5));
  std::string why;
  if (!status)
    why = "kvvalmo serve did not end within 5 s of SIGTERM; standard error:\n" + errors();
  // Destroying the ChildProcess kills a server that outlasted SIGTERM, so it is gone even when
  // `why` reports a failure.
  child_.reset();
  return why;
}

}  // namespace kv::browser
