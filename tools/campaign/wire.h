// An observation as text lines, from the child process that ran it to the campaign.
#pragma once

#include <string>

#include "tools/campaign/campaign.h"

namespace kv::campaign {

std::string encodeObservation(const Observation& o);
bool decodeObservation(const std::string& text, Observation& o);

}  // namespace kv::campaign
