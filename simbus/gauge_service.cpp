#include "simbus/gauge_service.h"

#include <sstream>

#include "station/command_table.h"
#include "station/sim_control.h"

namespace kv::app {

GaugeService::GaugeService(HostSession& session, std::ostream* log)
    : session_(session), bus_(*session.simulator()), log_(log) {}

wire::Reply GaugeService::transfer(const std::vector<wire::Message>& messages) {
  return bus_.transfer(messages);
}

bool GaugeService::run(const std::string& line, std::string& output, std::string& failure) {
  std::vector<std::string> words;
  // Only what a script may do to the gauge: the daemon has no plug-ins to drive.
  if (!splitWords(line, words) || words.empty() || words[0] != "sim") {
    failure = "only the script's sim commands are taken (sim df 104, sim image, ...)";
    return false;
  }
  std::ostringstream out;
  const bool ok = runSimLine(line, session_, out, failure);
  output = out.str();
  return ok;
}

wire::Reply GaugeService::control(const std::string& line) {
  std::string output, failure;
  wire::Reply reply;
  if (!run(line, output, failure)) {
    reply.outcome = wire::Outcome::Refused;
    output = failure;
  }
  reply.bytes.assign(output.begin(), output.end());
  return reply;
}

void GaugeService::served() {
  if (!log_) return;
  std::string output, failure;
  run("sim log", output, failure);
  *log_ << output << std::flush;
}

}  // namespace kv::app
