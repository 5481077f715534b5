// GaugeService: what kvsimd serves. Transfers go to the simulated gauge of a host session
// through SimBus; control lines are the station's "sim" words, run on the same session, so
// their output is a script's to the letter.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "simbus/sim_bus.h"
#include "simbus/sim_server.h"
#include "station/host_session.h"

namespace kv::app {

class GaugeService : public SimService {
 public:
  // `session` has the simulator open. The log of transfers goes to `log` (null: none).
  GaugeService(HostSession& session, std::ostream* log);

  wire::Reply transfer(const std::vector<wire::Message>& messages) override;
  wire::Reply control(const std::string& line) override;
  void served() override;

  // Runs a "sim" command here; false with the reason. Its output is in `output`.
  bool run(const std::string& line, std::string& output, std::string& failure);

 private:
  HostSession& session_;
  SimBus bus_;
  std::ostream* log_;
};

}  // namespace kv::app
