/*
 * Lists the meters a station can use: first those named by the caller's texts, then those the
 * libsigrok meter drivers find unprompted. A text is parsed and handed to a MeterReader, and a
 * failure to parse becomes an entry with its reason rather than ending the scan. The drivers are
 * then scanned one by one under the SigrokContext lock, and what they find is added unless its
 * text is already listed.
 */
#include <libsigrok/libsigrok.h>

#include <algorithm>
#include <iterator>

#include "meter/acquire.h"
#include "meter/meter.h"
#include "meter/sigrok_context.h"

namespace kv::meter {

namespace {

// Drivers that find a device where there is none: a probe must not list them.
constexpr const char* kNeverScanned[] = {"demo"};
// The kinds of device a probe lists.
constexpr uint32_t kMeterClasses[] = {SR_CONF_MULTIMETER, SR_CONF_THERMOMETER};

bool isMeterDriver(const sr_dev_driver* driver) {
  if (std::any_of(std::begin(kNeverScanned), std::end(kNeverScanned),
                  [&](const char* n) { return std::string(n) == driver->name; }))
    return false;
  // With no device given, these are the driver's own options, among them the device classes it
  // serves. The array is the caller's to free.
  GArray* options = sr_dev_options(driver, nullptr, nullptr);
  if (!options) return false;
  bool meter = false;
  for (guint i = 0; i < options->len; ++i)
    meter = meter || std::find(std::begin(kMeterClasses), std::end(kMeterClasses),
                               g_array_index(options, uint32_t, i)) != std::end(kMeterClasses);
  g_array_free(options, TRUE);
  return meter;
}

// How long a probe waits for one meter text.
constexpr double kProbeSeconds = 10;

FoundMeter probe(MeterReader& reader, const std::string& text) {
  std::string why;
  const auto meter = parseMeterName(text, why);
  if (!meter) return {.text = text, .instrument = {}, .channels = {}, .error = why};
  return reader.probe(*meter, kProbeSeconds);
}

std::string textOf(const sr_dev_driver* driver, const sr_dev_inst* sdi) {
  const char* conn = sr_dev_inst_connid_get(sdi);
  return std::string(driver->name) + (conn && *conn ? std::string(":conn=") + conn : "");
}

// What the meter drivers find without being told where to look: USB meters they know by
// their ids; a serial or network meter needs its text.
std::vector<FoundMeter> foundOnTheirOwn() {
  std::vector<FoundMeter> all;
  auto& sigrok = SigrokContext::instance();
  const auto guard = sigrok.lock();
  for (sr_dev_driver* listed : sigrok.drivers()) {
    std::string why;
    if (!isMeterDriver(listed)) continue;
    // The listed driver may not be initialised yet, and a scan needs that; driver() does it once.
    // One that won't start is skipped and its reason dropped.
    sr_dev_driver* driver = sigrok.driver(listed->name, why);
    if (!driver) continue;
    for (const sr_dev_inst* sdi : scanDriver(driver, {})) {
      FoundMeter f{.text = textOf(driver, sdi), .instrument = {}, .channels = {}, .error = {}};
      f.instrument = {.vendor = sr_dev_inst_vendor_get(sdi) ? sr_dev_inst_vendor_get(sdi) : "",
                      .model = sr_dev_inst_model_get(sdi) ? sr_dev_inst_model_get(sdi) : "",
                      .serial = sr_dev_inst_sernum_get(sdi) ? sr_dev_inst_sernum_get(sdi) : "",
                      .firmware = sr_dev_inst_version_get(sdi) ? sr_dev_inst_version_get(sdi) : "",
                      .device = f.text};
      for (GSList* l = sr_dev_inst_channels_get(sdi); l; l = l->next)
        f.channels.push_back(static_cast<sr_channel*>(l->data)->name);
      all.push_back(f);
    }
    // Frees the devices sdi pointed to, so all that is kept of them was copied into strings first.
    sr_dev_clear(driver);
  }
  return all;
}

}  // namespace

std::vector<FoundMeter> scanMeters(const std::vector<std::string>& texts, std::string& error) {
  {
    // The lock must end with this block: foundOnTheirOwn takes the same mutex, which isn't
    // recursive, and would wait for itself.
    auto& sigrok = SigrokContext::instance();
    const auto guard = sigrok.lock();
    if (!sigrok.context(error)) return {};
  }
  std::vector<FoundMeter> all;
  MeterReader reader;
  for (const auto& text : texts) all.push_back(probe(reader, text));
  for (auto& f : foundOnTheirOwn())
    if (std::none_of(all.begin(), all.end(), [&](const FoundMeter& g) { return g.text == f.text; }))
      all.push_back(std::move(f));
  return all;
}

}  // namespace kv::meter
