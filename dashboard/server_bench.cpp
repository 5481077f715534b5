// The server under load: requests a second for a real page (the line's JSON over an SQLite
// record file of a day of a line), from one client and from eight, each over a keep-alive
// connection to the server on 127.0.0.1. The ratio is what answering on several threads gives.
// The main() is the other benchmark file's.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <ctime>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dashboard/http_server.h"
#include "dashboard/local_days.h"
#include "dashboard/router.h"
#include "dashboard/testing/loopback_socket.h"
#include "platform/fs/temp_dir.h"
#include "records/sqlite_store.h"
#include "records/testing/bulk_fill.h"

namespace {

using namespace kv;

constexpr int64_t kRecords = 5000;
constexpr int kRequestsPerClient = 200;
constexpr int kMostClients = 8;

// The number of answers with status 200 read over one keep-alive connection; -1 when it broke.
int askRepeatedly(int port, const std::string& request, int times) {
  const int fd = kv::testing::connectLoopback(port, 30);
  int ok = fd >= 0 ? 0 : -1;
  std::string in;
  char buf[65536];
  for (int i = 0; ok >= 0 && i < times; ++i) {
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) {
      ok = -1;
      break;
    }
    size_t headEnd;
    while ((headEnd = in.find("\r\n\r\n")) == std::string::npos ||
           in.size() < headEnd + 4 + std::stoul(in.substr(in.find("Content-Length: ") + 16))) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) {
        ::close(fd);
        return -1;
      }
      in.append(buf, size_t(n));
    }
    const size_t length = std::stoul(in.substr(in.find("Content-Length: ") + 16));
    if (in.rfind("HTTP/1.1 200 ", 0) == 0) ++ok;
    in.erase(0, headEnd + 4 + length);
  }
  ::close(fd);
  return ok;
}

struct Bench {
  fs::TempDir dir;
  std::string path = dir.file("records.sqlite");
  std::string error;
  dashboard::Access access{"", [] { return int64_t{0}; }};
  std::time_t now = std::time(nullptr);
  dashboard::Router router{[this](std::string& why) -> std::unique_ptr<records::RecordStore> {
                             return records::SqliteStore::open(path, why);
                           },
                           access, [this] { return now; }};
  std::ostringstream log;
  std::unique_ptr<dashboard::HttpServer> server;
  int port = 0;

  Bench() {
    if (records::SqliteStore::open(path, error))
      error = records::testing::fillSqlite(path, kRecords, dashboard::localDay(now));
    if (!error.empty()) return;
    server = std::make_unique<dashboard::HttpServer>(router, log);
    port = server->start(QHostAddress::LocalHost, 0, error);
  }
};

// Requests a second from `clients` at once, the server's loop turning on this thread.
double requestsPerSecond(Bench& b, int clients, std::string& error) {
  const std::string request = "GET /api/stations HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::vector<std::future<int>> done;
  const auto started = std::chrono::steady_clock::now();
  for (int c = 0; c < clients; ++c)
    done.push_back(std::async(std::launch::async, [&b, &request] {
      const int ok = askRepeatedly(b.port, request, kRequestsPerClient);
      // Wakes the loop below, which sleeps until something happens.
      QMetaObject::invokeMethod(
          QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
      return ok;
    }));
  for (auto& d : done)
    while (d.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  for (auto& d : done)
    if (d.get() != kRequestsPerClient) error = "a client did not get all its answers with 200";
  return clients * kRequestsPerClient / seconds;
}

void ServerConcurrency(benchmark::State& state) {
  static int argc = 1;
  static char name[] = "kv_dashboard_bench";
  static char* argv[] = {name, nullptr};
  // Kept for the process's life: Qt's application object outlives every server.
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
  Bench b;
  if (!b.error.empty()) return state.SkipWithError(("no server: " + b.error).c_str());
  double one = 0, many = 0;
  std::string error;
  for (auto _ : state) {
    one = requestsPerSecond(b, 1, error);
    many = requestsPerSecond(b, kMostClients, error);
  }
  if (!error.empty()) return state.SkipWithError(error.c_str());
  state.counters["rps_1_client"] = one;
  state.counters["rps_8_clients"] = many;
  state.counters["ratio_8_to_1"] = many / one;
}
BENCHMARK(ServerConcurrency)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
