#include "dashboard/testing/dashboard_server.h"

#include <csignal>
#include <string_view>
#include <thread>

namespace kv::browser {
namespace {

using Clock = std::chrono::steady_clock;

// The first whole line of `text`, when there is one.
std::optional<std::string> firstLine(const std::string& text) {
  const size_t end = text.find('\n');
  if (end == std::string::npos) return std::nullopt;
  return text.substr(0, end);
}

// `kvvalmo serve: http://127.0.0.1:PORT/`
bool isListening(const std::string& line) {
  const std::string head = "kvvalmo serve: http://127.0.0.1:";
  if (line.rfind(head, 0) != 0 || line.size() < head.size() + 2 || line.back() != '/') return false;
  const std::string port = line.substr(head.size(), line.size() - head.size() - 1);
  return port.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

std::unique_ptr<DashboardServer> DashboardServer::start(const std::string& host,
                                                        const std::string& hostFolder,
                                                        const std::string& scratch,
                                                        std::string& error) {
  std::unique_ptr<DashboardServer> s(new DashboardServer);
  s->stderr_ = scratch + "/serve.err";
  ChildOptions o;
  o.argv = {host, "serve", "--listen", "127.0.0.1:0", "--host-folder", hostFolder};
  o.stdoutFile = scratch + "/serve.out";
  o.stderrFile = s->stderr_;
  s->child_ = ChildProcess::start(o, error);
  if (!s->child_) return nullptr;
  const auto deadline = Clock::now() + std::chrono::seconds(15);
  for (;;) {
    const auto line = firstLine(s->errors());
    if (line && isListening(*line)) {
      s->url_ = line->substr(std::string_view("kvvalmo serve: ").size());
      return s;
    }
    std::string why;
    if (line)
      why = "its first line on standard error is not `kvvalmo serve: http://127.0.0.1:PORT/`";
    else if (!s->child_->running())
      why = "it ended with status " + std::to_string(*s->child_->waitExit({})) +
            " before saying where it listens";
    else if (Clock::now() >= deadline)
      why = "it did not say where it listens within 15 s";
    if (!why.empty()) {
      error = "kvvalmo serve: " + why + "; standard error:\n" + s->errors() +
              "\nstandard output:\n" + readFile(o.stdoutFile);
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

DashboardServer::~DashboardServer() { stop(); }

std::string DashboardServer::stop() {
  if (!child_) return "";
  child_->signal(SIGTERM);
  const auto status = child_->waitExit(std::chrono::seconds(5));
  std::string why;
  if (!status)
    why = "kvvalmo serve did not end within 5 s of SIGTERM; standard error:\n" + errors();
  child_.reset();
  return why;
}

}  // namespace kv::browser
