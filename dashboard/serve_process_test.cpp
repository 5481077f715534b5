// kvvalmo serve as a process of its own: its first line names the real port, each request
// is logged, and SIGINT or SIGTERM end it with status 0. Every wait is bounded.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <thread>

#include "dashboard/serve_command.h"
#include "platform/fs/files.h"
#include "platform/fs/temp_dir.h"

namespace kv::dashboard {
namespace {

using ::testing::MatchesRegex;

// What the child wrote on standard error until `done` says enough, or `ms` ran out.
template <class Done>
std::string readUntil(int fd, std::string text, int ms, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done(text) && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, size_t(n));
  }
  return text;
}

// The exit status, or -1 when it did not end within `ms`.
int exitWithin(pid_t child, int ms) {
  for (int waited = 0; waited < ms; waited += 20) {
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  return -1;
}

// A GET on a fresh connection, its answer ignored: only the log line matters here.
void touch(int port, const std::string& target, const std::string& host = "127.0.0.1") {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    const std::string raw = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
    (void)!::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL);
    char buf[4096];
    (void)!::recv(fd, buf, sizeof buf, 0);
  }
  ::close(fd);
}

TEST(ServeProcess, PrintsItsAddressLogsEachRequestAndEndsCleanlyOnASignal) {
  for (const int sig : {SIGTERM, SIGINT}) {
    fs::TempDir dir;
    ASSERT_FALSE(fs::writeFileAtomic(dir.file("kvValmo.ini"), "[Records]\n"));
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::dup2(out[1], 2);
      ::close(out[0]);
      const int status =
          runServe({"--listen", "127.0.0.1:0", "--host-folder", dir.path()}, dir.path(), std::cerr);
      std::cerr.flush();
      ::_exit(status);
    }
    ::close(out[1]);
    const std::string first = readUntil(
        out[0], "", 10000, [](const std::string& t) { return t.find('\n') != std::string::npos; });
    const std::string line = first.substr(0, first.find('\n'));
    ASSERT_THAT(line, MatchesRegex("kvvalmo serve: http://127\\.0\\.0\\.1:[0-9]+/"))
        << "the first line within 10 s: " << first;
    const std::string port = line.substr(line.rfind(':') + 1);
    touch(std::stoi(port), "/records?token=hidden");
    const std::string logged = readUntil(out[0], first, 5000, [](const std::string& t) {
      return t.find(" ms\n") != std::string::npos;
    });
    EXPECT_THAT(logged.substr(line.size() + 1), MatchesRegex("GET /records 503 [0-9]+ ms\n"));
    touch(std::stoi(port), "/records", "evil.example");
    const std::string misdirected = readUntil(out[0], logged, 5000, [&](const std::string& t) {
      return t.find(" ms\n", logged.size()) != std::string::npos;
    });
    EXPECT_THAT(misdirected.substr(logged.size()), MatchesRegex("GET /records 421 [0-9]+ ms\n"));
    ::kill(child, sig);
    EXPECT_EQ(exitWithin(child, 5000), 0)
        << "after signal " << sig << " (-1: still running after 5 s)";
    ::close(out[0]);
  }
}

}  // namespace
}  // namespace kv::dashboard
