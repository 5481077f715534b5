// "Read meter": an Actual box filled from the station's instrument instead of the user's
// typing, and what the step's record says of where its reference came from.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <exception>

#include "calibration/cal_control.h"
#include "host/operation_recorder.h"

namespace kv::cal {
namespace {

struct MeterRow {
  host::Quantity quantity;
  const char* button;
  const char* label;
  const char* box;
  int boxIndex;       // -1: a single box
  const char* input;  // the step's record input the box gives
  const char* what;   // the quantity as the screen names it
  // As the step reads the box: whole millivolts and milliamps, tenths of a degree (the
  // gauge's temperature offset).
  int decimals;
};

constexpr MeterRow kMeterRows[] = {
    {.quantity = host::Quantity::Voltage,
     .button = "cmdMeterVoltage",
     .label = "lblMeterVoltage",
     .box = "txtVoltage",
     .boxIndex = 0,
     .input = "actual_voltage_mv",
     .what = "Voltage",
     .decimals = 0},
    {.quantity = host::Quantity::Current,
     .button = "cmdMeterCurrent",
     .label = "lblMeterCurrent",
     .box = "txtActualCurrent",
     .boxIndex = -1,
     .input = "actual_current_ma",
     .what = "Current",
     .decimals = 0},
    {.quantity = host::Quantity::Temperature,
     .button = "cmdMeterTemp",
     .label = "lblMeterTemp",
     .box = "txtActualTemp",
     .boxIndex = 0,
     .input = "actual_temperature_c",
     .what = "Temperature",
     .decimals = 1},
};

const MeterRow& meterRow(host::Quantity q) {
  for (const auto& r : kMeterRows)
    if (r.quantity == q) return r;
  return kMeterRows[0];
}

size_t indexOf(host::Quantity q) { return static_cast<size_t>(&meterRow(q) - kMeterRows); }

std::string boxText(double value, int decimals) {
  const double scale = std::pow(10.0, decimals);
  double shown = std::round(value * scale) / scale;
  if (shown == 0) shown = 0;  // a reading just below zero shows no sign
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, shown);
  return text;
}

// The meter's one line ("the voltage meter X did not answer within 10 s") as a box's sentence.
std::string sentence(std::string line) {
  if (line.empty()) line = "the meter gave no reading";
  line[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(line[0])));
  if (line.back() != '.') line += '.';
  return line;
}

// "2027-01-01T09:15:02.125Z" as the clock time a user compares with the wall: "09:15:02 UTC".
std::string clockTime(const std::string& readAt) {
  constexpr size_t kTime = 11, kTimeLength = 8;
  if (readAt.size() < kTime + kTimeLength || readAt[kTime - 1] != 'T') return readAt;
  return readAt.substr(kTime, kTimeLength) + " UTC";
}

}  // namespace

CalControl::MeterEntry& CalControl::meterEntry(host::Quantity q) {
  return meterEntries_[indexOf(q)];
}

void CalControl::connectMeters() {
  for (const auto& row : kMeterRows) {
    auto& e = meterEntry(row.quantity);
    e.box = &get<ui::TextBox>(row.box, row.boxIndex);
    e.button = &get<ui::CommandButton>(row.button);
    e.label = &get<ui::Label>(row.label);
    e.button->Click.connect([this, q = row.quantity] { ReadMeter(q); });
    // Any other text than the meter's is the user's: the reference is typed again.
    e.box->Change.connect([&e] {
      if (!e.reading || e.box->text() == e.filled) return;
      e.reading.reset();
      e.label->setCaption("");
    });
  }
}

void CalControl::ShowMeterButtons() {
  host::MeterSource* meters = m_.gHost ? m_.gHost->meters() : nullptr;
  for (const auto& row : kMeterRows) {
    auto& e = meterEntry(row.quantity);
    const bool shown = meters && meters->hasMeter(row.quantity);
    e.button->setVisible(shown);
    e.label->setVisible(shown);
  }
}

void CalControl::ReadMeter(host::Quantity q) {
  const MeterRow& row = meterRow(q);
  auto& e = meterEntry(q);
  const std::string title = std::string(row.what) + " meter";
  try {
    host::MeterSource* meters = m_.gHost ? m_.gHost->meters() : nullptr;
    const host::MeterResult r = meters ? meters->read(q) : host::NoMeters().read(q);
    if (!r.ok) {
      container().dialogs().msgBox(sentence(r.error) + " The Actual box is left as it was.",
                                   ui::mb::kExclamation, title);
      return;
    }
    const std::string text = boxText(r.reading.value, row.decimals);
    if (e.box->maxLength() > 0 && static_cast<int>(text.size()) > e.box->maxLength()) {
      container().dialogs().msgBox("The " + std::string(host::quantityInfo(q).name) +
                                       " meter reads " + text + " " + host::quantityInfo(q).unit +
                                       ", more than the Actual box takes. Please check the "
                                       "meter and what it is connected to.",
                                   ui::mb::kExclamation, title);
      return;
    }
    e.filled = text;
    e.reading = r.reading;
    e.box->setText(text);
    e.label->setCaption(std::string(row.what) + ": " + r.reading.instrument.text() + ", read at " +
                        clockTime(r.reading.readAt));
  } catch (const std::exception& ex) {
    container().dialogs().msgBox(
        "The " + std::string(host::quantityInfo(q).name) + " meter could not be read: " + ex.what(),
        ui::mb::kExclamation, title);
  }
}

void CalControl::noteActual(host::Quantity q) {
  const MeterRow& row = meterRow(q);
  const auto& e = meterEntry(q);
  const std::string input = row.input;
  host::noteInput(m_.gHost, input, e.box->text());
  const bool fromMeter = e.reading && e.box->text() == e.filled;
  host::noteInput(m_.gHost, input + "_source", fromMeter ? "meter" : "typed");
  if (!fromMeter) return;
  host::noteInput(m_.gHost, input + "_meter", e.reading->instrument.text());
  host::noteInput(m_.gHost, input + "_read_at", e.reading->readAt);
}

}  // namespace kv::cal
