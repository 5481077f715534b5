// SimServer: a Unix stream socket that serves one simulated gauge to every program that
// connects, one request at a time, in the order they come. Only the user the daemon runs as
// (and root) may connect; the socket itself is made readable and writable by that user alone.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "app/simd/i2c_wire.h"

namespace kv::app {

// What the server does with the requests it takes.
class SimService {
 public:
  virtual ~SimService() = default;
  virtual wire::Reply transfer(const std::vector<wire::Message>& messages) = 0;
  // A control line; the reply's bytes are its output.
  virtual wire::Reply control(const std::string& line) = 0;
  // After each request, whatever it was.
  virtual void served() {}
};

class SimServer {
 public:
  explicit SimServer(SimService& service) : service_(service) {}
  ~SimServer();
  SimServer(const SimServer&) = delete;
  SimServer& operator=(const SimServer&) = delete;

  // Binds and listens at `path`. A socket left by a daemon that is gone is replaced; a live
  // one, or anything else at the path, is not. False with the reason.
  bool listen(const std::string& path, std::string* error);
  // Serves until `stop` is set (checked at least every 200 ms) or listening fails.
  // Returns 0, or 1 with the reason in `error`.
  int serve(const std::atomic<bool>& stop, std::string* error);
  // Why the last connection that was closed for a bad frame or a stranger was closed.
  const std::string& lastRefusal() const { return lastRefusal_; }

 private:
  void accept();
  // False when the connection is to be closed.
  bool answer(int fd);
  void close(size_t i);

  SimService& service_;
  std::string path_;
  int listener_ = -1;
  std::vector<int> clients_;
  std::string lastRefusal_;
};

// Whether something listens at `path`: a live daemon.
bool socketAnswers(const std::string& path);

}  // namespace kv::app
