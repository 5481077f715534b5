/*
 * Reads back from the gauge what a run wrote and compares it with the run's own values. readBack
 * claims the bus, has the Chem ID and the gauge's chemistry checksum checked first and the
 * calibration constants after them, and releases the bus at the end. The checks share one result:
 * the first to fail puts its reason there and ends the sequence, and mute is set as well when the
 * gauge could not be reached. Block reads go through DeviceBus, which turns them into calls on the
 * session's device.
 */
#include "station/procedure_verify.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "gauge/block_io.h"
#include "gauge/cal_constants.h"
#include "gauge/cal_style.h"
#include "gauge/commands.h"
#include "gauge/df_block.h"
#include "platform/ini/profile.h"
#include "xcfg/model.h"

namespace kv::app {
namespace {

using gauge::DFType;

// A gauge's verify of its chemistry takes this long to answer.
constexpr int32_t kVerifySettleMs = 100;
constexpr int32_t kValueBuffer = 256;

// Plain reads at the gauge's normal address, made on the session's device.
class DeviceBus : public gauge::BlockBus {
 public:
  DeviceBus(host::HostDevice& d, gauge::Selection s) : device_(d), selection_(s) {}
  int32_t write(gauge::Step, uint8_t command, std::span<const uint8_t> bytes) override {
    return device_.I2CWriteBlock(command, static_cast<int16_t>(bytes.size()), bytes,
                                 gauge::kNormalAddress);
  }
  int32_t read(gauge::Step, uint8_t command, std::span<uint8_t> bytes,
               int16_t& delivered) override {
    // Carries the wanted length in and the received length out, so it must be set before the call.
    delivered = static_cast<int16_t>(bytes.size());
    const int32_t st =
        device_.I2CReadBlock_(command, host::byRef(delivered), bytes, gauge::kNormalAddress);
    // A device error is passed on as it is. A read that reports success but delivers less, say 20
    // of 32 bytes, becomes kShortRead, so callers never take a partly filled block for a whole
    // one.
    return st != 0 ? st : (delivered < static_cast<int16_t>(bytes.size()) ? gauge::kShortRead : 0);
  }
  int32_t probe() override {
    std::array<uint8_t, 1> b{};
    int16_t n = 1;
    return read(gauge::Step::kReadData, gauge::cmd::kControl, b, n);
  }
  void wait(int32_t ms) override { device_.Delay(ms); }
  gauge::Selection selection() const override { return selection_; }

 private:
  host::HostDevice& device_;
  gauge::Selection selection_;
};

// Ignores case. The sizes are compared first, which keeps std::equal within b, and the casts are
// needed because tolower is undefined for negative char values.
bool sameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

struct ChemIdPlace {
  int subclass = -1, offset = 0;
  DFType type = DFType::H2;
};

// The Chem ID's place, as the gauge's description lays out its data flash.
std::optional<ChemIdPlace> chemIdPlace(HostSession& session) {
  const std::string ini = session.targetIniPath();
  const std::string encr = ini::readString("DataFlash", "Defaults", "", ini, kValueBuffer);
  if (encr.empty()) return std::nullopt;
  // The two parts are joined as they stand, so the separator must come from one of them.
  const auto model = xcfg::loadFile(session.hostFolder() + encr);
  if (!model.ok) return std::nullopt;
  for (const auto& c : model.model.classes)
    for (const auto& s : c.subclasses)
      for (const auto& item : s.items)
        if (item.name == "Chem ID" && sameName(s.name, "OCVa Table")) {
          // The first match wins. A type that cannot be parsed is taken as H2.
          return ChemIdPlace{.subclass = s.id,
                             .offset = item.offset,
                             .type = gauge::parseDFType(item.type).value_or(DFType::H2)};
        }
  return std::nullopt;
}

// Makes IDs comparable however they are padded or cased: "0315" and "315" both give "315", "0a1f"
// gives "A1F", and an ID that is empty or all zeros gives "0".
std::string idKey(std::string id) {
  const auto nz = id.find_first_not_of('0');
  id = nz == std::string::npos ? "0" : id.substr(nz);
  for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return id;
}

bool readChemId(HostSession& session, const std::string& chemId, ReadBackResult& out) {
  const auto place = chemIdPlace(session);
  if (!place) {
    out.failed = "the gauge's description has no Chem ID";
    return false;
  }
  DeviceBus bus(*session.device(), gauge::Selection::kSubclassThenBlock);
  // A value may cross a block boundary, so each block it touches is read, in order, before it is
  // decoded.
  const gauge::ValuePlace at = gauge::placeOf(place->offset, place->type);
  std::vector<gauge::DFBlock> blocks;
  for (int b = 0; b < at.blockCount; ++b) {
    gauge::DFBlock block(static_cast<uint8_t>(place->subclass),
                         static_cast<uint8_t>(at.firstBlock + b));
    const gauge::BlockStatus st = gauge::readBlock(bus, block);
    if (!st.ok()) {
      out.mute = st.status == host::status::kNoAcknowledge || st.status == gauge::kShortRead;
      out.failed = "the Chem ID cannot be read (status " + std::to_string(st.status) + ")";
      return false;
    }
    blocks.push_back(block);
  }
  const auto held = gauge::getValue(blocks, place->offset, place->type);
  if (!held || idKey(*held) != idKey(chemId)) {
    out.failed = "the Chem ID reads back " + held.value_or("nothing") + ", the run wrote " + chemId;
    return false;
  }
  return true;
}

bool chemistryChecksum(HostSession& session, ReadBackResult& out) {
  host::HostDevice& d = *session.device();
  const uint16_t sub = gauge::sub::kChemistryVerify;
  // The subcommand goes out low byte first, and the answer is put together the same way: bytes
  // 0x34 0x12 make 0x1234.
  const std::array<uint8_t, 2> word{static_cast<uint8_t>(sub & 0xFF),
                                    static_cast<uint8_t>(sub >> 8)};
  std::array<uint8_t, 2> answer{};
  int32_t st = d.I2CWriteBlock(gauge::cmd::kControl, 2, word, gauge::kNormalAddress);
  if (st == 0) {
    // The answer is not ready at once; it is read only after the gauge has had time to verify.
    d.Delay(kVerifySettleMs);
    st = d.I2CReadBlock_(gauge::cmd::kControl, 2, answer, gauge::kNormalAddress);
  }
  if (st != 0) {
    out.mute = st == host::status::kNoAcknowledge;
    out.failed =
        "the gauge's chemistry checksum cannot be asked (status " + std::to_string(st) + ")";
    return false;
  }
  if ((answer[1] << 8 | answer[0]) & gauge::status::kVerifyFailed) {
    out.failed = "the gauge's chemistry checksum verify failed";
    return false;
  }
  return true;
}

bool readConstants(HostSession& session,
                   const std::vector<std::pair<std::string, std::string>>& constants,
                   ReadBackResult& out) {
  const int code = ini::readInt("SoftwareCalibration", "CalStyle", -1, session.targetIniPath());
  const gauge::CalStyle& style = gauge::calStyle(code);
  DeviceBus bus(*session.device(), gauge::Selection::kControlThenPair);
  // Both rows are read once, ahead of the loop, and every constant is compared against these
  // copies.
  gauge::DFBlock row1(gauge::kCalRow1Subclass, 0), row2(gauge::kCalRow2Subclass, 0);
  for (gauge::DFBlock* row : {&row1, &row2}) {
    const gauge::BlockStatus st = gauge::readBlock(bus, *row);
    if (!st.ok()) {
      out.mute = st.status == host::status::kNoAcknowledge || st.status == gauge::kShortRead;
      out.failed = "the calibration rows cannot be read (status " + std::to_string(st.status) + ")";
      return false;
    }
  }
  for (const auto& [name, written] : constants) {
    const auto all = gauge::calConstants();
    const auto f = std::find_if(all.begin(), all.end(), [&n = name](const gauge::CalConstant& c) {
      return sameName(c.name, n);
    });
    // The end test must come first, as the second half dereferences f. A negative position means
    // that this calibration style does not have the constant.
    if (f == all.end() || style.*f->pos < 0) {
      out.failed = name + " is not a constant of this gauge's calibration rows";
      return false;
    }
    const auto held = gauge::constantIn(*f, style, row1, row2);
    // Compared as text, so the run must hand over its values as constantIn writes them: "20480"
    // and "20480.0" would differ.
    if (!held || *held != written) {
      out.failed = name + " reads back " + held.value_or("nothing") + ", the run wrote " + written;
      return false;
    }
  }
  return true;
}

}  // namespace

// An empty chemId skips both chemistry checks and an empty list skips the constants, so a caller
// asks only for what its run wrote.
ReadBackResult readBack(HostSession& session, const std::string& chemId,
                        const std::vector<std::pair<std::string, std::string>>& constants) {
  ReadBackResult out;
  if (!session.device()) {
    out.mute = true;
    out.failed = "no device is open";
    return out;
  }
  // The address of the local result serves as a token unique to this call; the release must pass
  // the same one.
  const void* owner = &out;
  if (!session.device()->tryClaimBus(owner)) {
    out.failed = "another operation is using the gauge";
    out.mute = true;
    return out;
  }
  // The order and the short circuit keep the first failure's reason from being overwritten by a
  // later check.
  const bool ok =
      (chemId.empty() || (readChemId(session, chemId, out) && chemistryChecksum(session, out))) &&
      (constants.empty() || readConstants(session, constants, out));
  (void)ok;
  // Must be reached once the claim is made; a return added above it would leave the gauge claimed.
  session.device()->releaseBus(owner);
  return out;
}

}  // namespace kv::app
