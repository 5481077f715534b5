// The process's libsigrok: started on first use, its log kept off the user's terminal, one
// caller at a time.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct sr_context;
struct sr_dev_driver;
struct sr_dev_inst;

namespace kv::meter {

class SigrokContext {
 public:
  // The one context, locked for the caller while `lock` lives.
  static SigrokContext& instance();
  std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }

  // Nothing with the reason in `error` when libsigrok did not start.
  sr_context* context(std::string& error) const;
  // The driver of that name, initialised; null with the reason when there is none.
  sr_dev_driver* driver(const std::string& name, std::string& error);
  std::vector<sr_dev_driver*> drivers() const;

 private:
  SigrokContext();
  std::mutex mutex_;
  sr_context* context_ = nullptr;
  std::string startError_;
  std::vector<sr_dev_driver*> initialised_;
};

// The devices a driver finds with the given options (conn, serialcomm); the driver owns them
// until the next scan or sr_dev_clear.
std::vector<sr_dev_inst*> scanDriver(
    sr_dev_driver* driver, const std::vector<std::pair<std::string, std::string>>& options);

}  // namespace kv::meter
