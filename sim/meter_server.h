// MeterServer: the simulated meter on a TCP port, as a bench meter on the LAN is reached (raw
// SCPI, one line a command, a line back for a query). It serves on a thread of its own, any
// number of connections one after another and a few at once.
#pragma once

#include <cstdint>
#include <string>
#include <thread>

#include "sim/sim_meter.h"

namespace kv::sim {

class MeterServer {
 public:
  explicit MeterServer(SimMeter& meter);
  ~MeterServer();  // stops, joins
  MeterServer(const MeterServer&) = delete;
  MeterServer& operator=(const MeterServer&) = delete;

  // Listens at a numeric address ("127.0.0.1", "::1", "0.0.0.0") and port (0: a free one) and
  // starts serving. False with the reason: an address in use, one that is no address, ...
  bool start(const std::string& address, uint16_t port, std::string& error);
  // Where it listens; 0 before start.
  uint16_t port() const { return port_; }
  // Closes the port and every connection; the thread is joined. Again: nothing.
  void stop();

 private:
  void serve();

  SimMeter& meter_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};  // a pipe: a byte on it ends the serving loop
  uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace kv::sim
