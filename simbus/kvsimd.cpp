// kvsimd: one simulated gauge on a Unix socket, for programs that reach it as /dev/i2c-N
// through libkvi2cshim.so, and for --ask, which runs a script's sim command on it; with
// --meter, a bench meter on the simulated pack too, on TCP.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "platform/cli/command_line.h"
#include "platform/clock/clock.h"
#include "platform/ui/dialogs.h"
#include "sim/meter_server.h"
#include "sim/sim_meter.h"
#include "simbus/gauge_service.h"
#include "simbus/i2c_wire.h"
#include "simbus/sim_server.h"
#include "simbus/simd_options.h"
#include "station/host_folder.h"

namespace {

using namespace kv::app;

std::atomic<bool> gStop{false};

void onSignal(int) { gStop = true; }

// Without SA_RESTART, so that a signal ends the wait of the serving loop at once.
void stopOnSignals() {
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

int fail(const std::string& why, int status) {
  std::cerr << "kvsimd: " << why << "\n";
  return status;
}

int connectTo(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof a.sun_path) return -1;
  std::memcpy(a.sun_path, path.data(), path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    fd = -1;
  }
  return fd;
}

// 0 with the command's output on standard output; 1 when it failed; 2 without a daemon.
int ask(const SimdOptions& o) {
  const int fd = connectTo(o.socket);
  if (fd < 0) return fail(o.socket + ": no kvsimd answers there", 2);
  wire::Request request{wire::Kind::Control, {}, o.ask};
  std::vector<uint8_t> body;
  std::optional<wire::Reply> reply;
  std::string why = "the daemon closed the connection";
  if (wire::sendFrame(fd, wire::encodeControl(o.ask)) && wire::receiveFrame(fd, body))
    reply = wire::decodeReply(body, request, &why);
  ::close(fd);
  if (!reply) return fail(o.socket + ": " + why, 2);
  const std::string text(reply->bytes.begin(), reply->bytes.end());
  if (reply->outcome != wire::Outcome::Ok) return fail(o.ask + ": " + text, 1);
  std::cout << text;
  return 0;
}

// "127.0.0.1:5025", "[::1]:5025".
std::string hostAndPort(const std::string& address, uint16_t port) {
  const bool v6 = address.find(':') != std::string::npos;
  return (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

// The meter on the session's simulated gauge; null with the reason when it cannot listen.
std::unique_ptr<kv::sim::MeterServer> startMeter(HostSession& session, const SimdOptions& o,
                                                 std::string& error) {
  if (!session.simulator()) {
    error = "the meter needs the simulated gauge";
    return nullptr;
  }
  auto meter = std::make_unique<kv::sim::MeterServer>(session.simulator()->meter());
  if (!meter->start(o.meterAddress, *o.meterPort, error)) return nullptr;
  return meter;
}

int serve(const SimdOptions& o) {
  std::string error;
  if (prepareHostFolder(o.hostFolder, error) != 0) return fail(error, 2);
  kv::RealClock clock;
  // The daemon shows no boxes: nothing that could ask one runs in it.
  kv::ui::ScriptedDialogs dialogs;
  HostSession session(o.hostFolder, clock, dialogs);
  DeviceChoice choice;
  choice.sim = o.sim;
  if (!session.checkFolder(&error) || !session.openDevice(choice, &error)) return fail(error, 2);
  GaugeService service(session, o.quiet ? nullptr : &std::cout);
  for (const std::string& fault : o.faults) {
    std::string output;
    if (!service.run("sim fault " + fault, output, error))
      return fail("--fault \"" + fault + "\": " + error, 2);
  }
  // Before the gauge's socket: a port in use is refused before any client comes.
  std::unique_ptr<kv::sim::MeterServer> meter;
  if (o.meterPort && !(meter = startMeter(session, o, error))) return fail(error, 2);
  SimServer server(service);
  if (!server.listen(o.socket, &error)) return fail(error, 2);
  stopOnSignals();
  const Identity& id = session.identity();
  std::cerr << "kvsimd: device " << id.deviceString << " at " << o.socket
            << " (0x55 normal mode, 0x0b ROM mode)" << std::endl;
  if (meter)
    std::cerr << "kvsimd: meter at " << hostAndPort(o.meterAddress, meter->port())
              << " (scpi-dmm:conn=tcp-raw/" << o.meterAddress << "/" << meter->port() << ")"
              << std::endl;
  return server.serve(gStop, &error) == 0 ? 0 : fail(error, 1);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    std::string error;
    auto o = parseSimdOptions(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!o) {
      std::cerr << kv::cli::refusal("kvsimd", error) << "\n";
      return 2;
    }
    if (o->help) {
      std::cout << simdUsage();
      return 0;
    }
    if (o->version) {
      std::cout << "kvsimd " << KV_VERSION << "\n";
      return 0;
    }
    return o->ask.empty() ? serve(*o) : ask(*o);
  } catch (const std::exception& e) {
    return fail(std::string("error: ") + e.what(), 1);
  }
}
