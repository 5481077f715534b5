// The fault kinds of the simulator, each made into one armed fault with random arguments.
#include "tools/campaign/campaign.h"

namespace kv::campaign {
namespace {

// Makes the list of fault kinds the campaign goes through, each a name and a function that turns
// random draws into the words of one armed fault. The draws come from the caller's generator
// through pick(), whose range includes both ends. faultKinds() builds the list once and returns
// the same one each time, so pointers to its entries stay valid.
int pick(std::mt19937& rng, int lo, int hi) {
  return std::uniform_int_distribution<int>(lo, hi)(rng);
}

// The commands the workflows use, in both modes.
const char* const kCommands[] = {"00", "01", "08", "0C", "0A", "3A", "3E", "3F", "40", "60",
                                 "61", "62", "79", "02", "04", "05", "64", "65", "1C", "2C"};

bool onCalibration(const Workflow& w) { return w.evidence == Evidence::kDoneMark && !w.refused; }
bool onImageWrite(const Workflow& w) { return w.evidence == Evidence::kImageWrite; }
bool onKilledHost(const Workflow& w) { return w.evidence == Evidence::kReadBackAfterKill; }

// The faults that make a write fail part way, so that the second of two meets the restore.
Fault partWay(std::mt19937& r) {
  switch (pick(r, 0, 4)) {
    case 0:
      return Fault{"nack all " + std::to_string(pick(r, 1, 6))};
    case 1:
      return Fault{"power-cycle"};
    case 2:
      return Fault{"drop-commit 1"};
    case 3:
      return Fault{"short " + std::to_string(pick(r, 2, 31))};
    default:
      return Fault{"rate 0.1 seed=" + std::to_string(pick(r, 1, 1000000))};
  }
}

std::vector<FaultKind> build() {
  return {
      {"nack-command",
       [](std::mt19937& r) {
         const char* c = kCommands[pick(r, 0, std::size(kCommands) - 1)];
         return Fault{std::string("nack ") + c + " " + std::to_string(pick(r, 1, 3))};
       }},
      {"nack-all",
       [](std::mt19937& r) {
         // A burst of lost transfers, or a bus that stays down.
         if (pick(r, 0, 3) == 0) return Fault{"nack all", true};
         return Fault{"nack all " + std::to_string(pick(r, 1, 6))};
       }},
      {"rate",
       [](std::mt19937& r) {
         const char* p[] = {"0.02", "0.05", "0.1"};
         return Fault{std::string("rate ") + p[pick(r, 0, 2)] +
                      " seed=" + std::to_string(pick(r, 1, 1000000))};
       }},
      {"short",
       [](std::mt19937& r) {
         const int n = pick(r, 0, 31);
         return Fault{"short " + std::to_string(n), n < 2};
       }},
      {"sealed", [](std::mt19937&) { return Fault{"sealed 1"}; }},
      {"busy-stuck", [](std::mt19937&) { return Fault{"busy-stuck 1"}; }},
      {"fail-verify", [](std::mt19937&) { return Fault{"fail-verify 1"}; }},
      {"drop-commit",
       [](std::mt19937& r) { return Fault{"drop-commit " + std::to_string(pick(r, 1, 3))}; }},
      {"host-error",
       [](std::mt19937& r) {
         const int codes[] = {4, 8, 772, 1284};
         return Fault{"host-error " + std::to_string(codes[pick(r, 0, 3)])};
       }},
      {"power-cycle", [](std::mt19937&) { return Fault{"power-cycle"}; }},
      // The gauge gone for good at each transfer of a calibration step in turn.
      {"cut-off",
       [](std::mt19937&) {
         return Fault{"nack all", true};
       },
       onCalibration, true},
      // One fault in the write and another in what follows it, the restore of the backup.
      {"twice",
       [](std::mt19937& r) {
         Fault f = partWay(r);
         f.then = partWay(r).words;
         return f;
       },
       onImageWrite, false, 1.0},
      {"kill", [](std::mt19937&) { return Fault{"kill -9 of the host"}; }, onKilledHost},
  };
}

}  // namespace

bool applies(const FaultKind& k, const Workflow& w) {
  return k.applies ? k.applies(w) : w.evidence != Evidence::kReadBackAfterKill;
}

const std::vector<FaultKind>& faultKinds() {
  static const std::vector<FaultKind> all = build();
  return all;
}

}  // namespace kv::campaign
