// SimServer: a Unix stream socket that serves one simulated gauge to every program that
// connects. Requests are served one at a time, each whole, in the order their frames are
// complete; a client that is slow to send a frame or to read its reply waits alone, never the
// others. Only the user the daemon runs as (and root) may connect; the socket itself is made
// readable and writable by that user alone.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "simbus/i2c_wire.h"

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
  // A connection and the bytes it is between: a request coming in, its reply going out.
  struct Client {
    int fd = -1;
    std::vector<uint8_t> in;   // received, not yet served
    std::vector<uint8_t> out;  // the reply, from `sent` on not yet sent
    size_t sent = 0;
  };

  void accept();
  // False when the connection is to be closed.
  bool receive(Client& c);
  bool send(Client& c);
  // A whole request (or a frame that can be none) is in, and no reply is on its way.
  static bool readyToServe(const Client& c);
  // Serves the first request received, if it is whole, and starts its reply.
  bool serveOne(Client& c);
  bool answer(Client& c, std::span<const uint8_t> body);
  void close(size_t i);

  SimService& service_;
  std::string path_;
  int listener_ = -1;
  std::vector<Client> clients_;
  std::string lastRefusal_;
};

// Whether something listens at `path`: a live daemon.
bool socketAnswers(const std::string& path);

}  // namespace kv::app
