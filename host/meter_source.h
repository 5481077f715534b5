// Where a calibration reference can come from besides the user's typing: an instrument the
// station reads. The host owns the instruments; a plug-in only asks for a reading of a quantity
// and says in its records where the value came from.
#pragma once

#include <span>
#include <string>

namespace kv::host {

enum class Quantity { Voltage, Current, Temperature };

struct QuantityInfo {
  Quantity quantity;
  const char* name;  // as scripts, settings and records name it: "voltage"
  const char* key;   // its key in kvValmo.ini [Instruments]: "Voltage"
  const char* unit;  // the host's unit of its references: "mV", "mA", "degC"
};
std::span<const QuantityInfo> quantities();  // the table, in the order above
const QuantityInfo& quantityInfo(Quantity q);
// Nothing for a name the table does not have; case does not matter.
const QuantityInfo* quantityNamed(const std::string& name);

// An instrument as its driver identifies it.
struct Instrument {
  std::string vendor, model, serial, firmware;
  std::string device;  // as the settings name it: "scpi-dmm:conn=tcp-raw/dmm-1/5025"
  // "Agilent Technologies 34405A, S/N SIM0001, firmware 1.0", the parts it has.
  std::string text() const;
  bool operator==(const Instrument&) const = default;
};

struct MeterReading {
  Quantity quantity = Quantity::Voltage;
  double value = 0;  // settled, in the quantity's unit of the table
  Instrument instrument;
  std::string readAt;  // UTC, ISO-8601 with milliseconds, as the records' times
  int readings = 0;    // how many it took to settle
};

// A reading's outcome: the reading, or one line for the user.
struct MeterResult {
  bool ok = false;
  MeterReading reading;
  std::string error;
};

class MeterSource {
 public:
  virtual ~MeterSource() = default;
  // Whether the settings name an instrument for the quantity.
  virtual bool hasMeter(Quantity q) const = 0;
  // One settled reading of the quantity; blocks for at most the settings' bound. A meter that
  // is not set, missing, busy, silent, in another mode or unsettled gives `error`.
  virtual MeterResult read(Quantity q) = 0;
  // The last read of the quantity in this session, whichever face asked; null before any.
  virtual const MeterResult* last(Quantity q) const = 0;
};

// The source of a station without instruments: every quantity is typed.
class NoMeters : public MeterSource {
 public:
  bool hasMeter(Quantity) const override { return false; }
  MeterResult read(Quantity q) override;
  const MeterResult* last(Quantity) const override { return nullptr; }
};

}  // namespace kv::host
