#pragma once

#include <iosfwd>
#include <string>

#include "app/options.h"
#include "automation/script_runner.h"

namespace kv::app {

// Each record of the session, of an operation or a pack run, that could be kept nowhere, said
// on `err` as it is given up.
void tellLostRecords(HostSession& session, std::ostream& err);

// The --bus-log file, opened now (false with the reason when it cannot be written) and given
// to every session the runner opens, which also says each record it could not keep.
bool attachBusLog(const Options& options, ScriptRunner& runner, std::string& error);

// Runs the options' script with no window; the exit status.
int runHeadless(const Options& options);

}  // namespace kv::app
