// The station's words for its simulated gauge: the "sim" commands, which set what the gauge
// measures, break it on purpose and show what it holds, and the words after "device sim",
// which choose the gauge before it exists. Scripts, kvsimd's control lines and the command
// line's --sim words all read and run them here; docs/scripts.md lists them.
#pragma once

#include <iosfwd>
#include <span>
#include <string>
#include <vector>

#include "sim/sim_gauge.h"
#include "station/command_table.h"
#include "station/host_session.h"

namespace kv::app {

// Runs one read "sim" command on the gauge, writing what it shows to `out`.
using SimHandler = bool (*)(sim::SimGauge& gauge, const script::Args& a, std::ostream& out,
                            std::string& failure);
using SimCommand = script::Command<SimHandler>;
const std::vector<SimCommand>& simCommands();

// Whether a "sim" line fits its command, without running it; false with the reason.
bool checkSimLine(const std::string& line, std::string& failure);
// Reads and runs a "sim" line on the session's simulated gauge; false with the reason.
bool runSimLine(const std::string& line, HostSession& session, std::ostream& out,
                std::string& failure);
// The command line's --sim words (each the words after "sim") run in order on the session's
// simulated gauge before the host's first transfer: a gauge can be mute from power-on. False
// at the first that fails, with "--sim \"WORDS\": reason".
bool applySimWords(const std::vector<std::string>& words, HostSession& session, std::ostream& out,
                   std::string& failure);
// Whether each of them fits its command, without running it; false with the same reason.
bool checkSimWords(const std::vector<std::string>& words, std::string& failure);

// "device sim": its usage, its words' rules, and the gauge they choose.
const std::string& simChoiceUsage();
const script::ArgSpec& simChoiceRules();
script::Fits simChoiceFits();
SimChoice simChoiceOf(const script::Args& a);
// The simulated gauge that the words after "device sim" choose; false with the reason
// ("usage: device sim ...") when they do not fit.
bool readSimChoice(const std::vector<std::string>& words, SimChoice& choice, std::string& failure);

}  // namespace kv::app
