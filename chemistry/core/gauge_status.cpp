#include "chemistry/core/gauge_status.h"

#include "chemistry/core/communication.h"
#include "gauge/commands.h"

namespace kv::chem {

int32_t WriteControlSubcommand(ChemModule& m, uint16_t subcommand) {
  return WriteI2CWord(m, gauge::cmd::kControl, static_cast<uint8_t>(subcommand >> 8),
                      static_cast<uint8_t>(subcommand & 0xFF), gauge::kNormalAddress);
}

int32_t ReadControlAnswer(ChemModule& m, uint8_t& msb, uint8_t& lsb) {
  const Pace pace = paceOf(m);
  Settle(m, pace, 0.1f, gauge::kNormalAddress);
  return ReadI2CWord(m, gauge::cmd::kControl, msb, lsb, gauge::kNormalAddress, pace);
}

int32_t ReadControlStatus(ChemModule& m, uint16_t& status) {
  if (int32_t st = WriteControlSubcommand(m, gauge::sub::kStatus)) return st;
  uint8_t msb = 0, lsb = 0;
  if (int32_t st = ReadControlAnswer(m, msb, lsb)) return st;
  status = static_cast<uint16_t>(msb << 8 | lsb);
  return 0;
}

int32_t CheckGaugeTakesWrites(ChemModule& m) {
  uint16_t status = 0;
  if (ReadControlStatus(m, status) != 0) {
    tellUser(m,
             "The gauge does not answer. Check the connection and the power, then try again. "
             "Nothing was written.");
    // The user has been told by now, so this code leaves the caller nothing to report.
    return kShownFailure;
  }
  if (status & gauge::status::kSealed) {
    tellUser(m,
             "The gauge is sealed: it does not accept data flash writes. Unseal it, then update "
             "again. Nothing was written.");
    return kShownFailure;
  }
  return 0;
}

}  // namespace kv::chem
