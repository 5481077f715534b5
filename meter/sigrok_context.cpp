#include "meter/sigrok_context.h"

#include <libsigrok/libsigrok.h>

#include <algorithm>
#include <cstdarg>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace kv::meter {

namespace {

// libsigrok speaks to stderr by default; a station's user sees our messages, never its log.
int quiet(void*, int, const char*, va_list) { return SR_OK; }

// libsigrok 0.5.2's drivers lose a little inside their scans: the scpi-dmm driver drops the
// name it made for each channel, and a USB meter driver keeps part of what it enumerated.
// LeakSanitizer is told to overlook what a scan allocates. The devices a scan returns are
// ours and are cleared after each use (sr_dev_clear).
class ScanLeaksOverlooked {
 public:
#if defined(__SANITIZE_ADDRESS__)
  ScanLeaksOverlooked() { __lsan_disable(); }
  ~ScanLeaksOverlooked() { __lsan_enable(); }
#else
  ScanLeaksOverlooked() {}
  ~ScanLeaksOverlooked() {}
#endif
  ScanLeaksOverlooked(const ScanLeaksOverlooked&) = delete;
  ScanLeaksOverlooked& operator=(const ScanLeaksOverlooked&) = delete;
};

}  // namespace

SigrokContext& SigrokContext::instance() {
  // libsigrok's drivers keep process-wide state (each driver's device list and its one
  // initialisation, bound to the context that made it), so a second context, or two callers at
  // once, would share and corrupt it: one context for the process, behind one mutex, kept to
  // the end.
  static SigrokContext* const one = new SigrokContext();
  return *one;
}

SigrokContext::SigrokContext() {
  sr_log_callback_set(quiet, nullptr);
  sr_log_loglevel_set(SR_LOG_NONE);
  if (const int rc = sr_init(&context_); rc != SR_OK) {
    context_ = nullptr;
    startError_ = std::string("libsigrok did not start: ") + sr_strerror(rc);
  }
}

sr_context* SigrokContext::context(std::string& error) const {
  if (!context_) error = startError_;
  return context_;
}

std::vector<sr_dev_driver*> SigrokContext::drivers() const {
  std::vector<sr_dev_driver*> all;
  if (!context_) return all;
  for (sr_dev_driver** d = sr_driver_list(context_); d && *d; ++d) all.push_back(*d);
  return all;
}

sr_dev_driver* SigrokContext::driver(const std::string& name, std::string& error) {
  if (!context(error)) return nullptr;
  const auto all = drivers();
  const auto found =
      std::find_if(all.begin(), all.end(), [&](sr_dev_driver* d) { return name == d->name; });
  if (found == all.end()) {
    error = "libsigrok has no driver \"" + name + "\"";
    return nullptr;
  }
  if (std::find(initialised_.begin(), initialised_.end(), *found) == initialised_.end()) {
    if (const int rc = sr_driver_init(context_, *found); rc != SR_OK) {
      error = "libsigrok's driver \"" + name + "\" did not start: " + sr_strerror(rc);
      return nullptr;
    }
    initialised_.push_back(*found);
  }
  return *found;
}

std::vector<sr_dev_inst*> scanDriver(
    sr_dev_driver* driver, const std::vector<std::pair<std::string, std::string>>& options) {
  std::vector<sr_config> configs;
  configs.reserve(options.size());
  for (const auto& [key, value] : options) {
    const sr_key_info* info = sr_key_info_name_get(SR_KEY_CONFIG, key.c_str());
    if (!info) continue;
    configs.push_back(
        {.key = info->key, .data = g_variant_ref_sink(g_variant_new_string(value.c_str()))});
  }
  GSList* list = nullptr;
  for (auto& c : configs) list = g_slist_append(list, &c);
  GSList* found = nullptr;
  {
    const ScanLeaksOverlooked overlooked;
    found = sr_driver_scan(driver, list);
  }
  g_slist_free(list);
  for (auto& c : configs) g_variant_unref(c.data);
  std::vector<sr_dev_inst*> devices;
  for (GSList* l = found; l; l = l->next) devices.push_back(static_cast<sr_dev_inst*>(l->data));
  g_slist_free(found);
  return devices;
}

}  // namespace kv::meter
