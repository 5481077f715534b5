#include "simbus/gauge_service.h"

namespace kv::app {

GaugeService::GaugeService(HostSession& session, Clock& clock, std::ostream* log)
    : runner_(session.hostFolder(), clock, out_), bus_(*session.simulator()), log_(log) {
  runner_.attach(session);
}

GaugeService::~GaugeService() { runner_.detach(); }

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
  out_.str("");
  const bool ok = runner_.runLine(line, failure);
  output = out_.str();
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
