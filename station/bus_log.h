// The bus log: every transfer at the session's device boundary, stamped with the session
// clock, for the bus monitor and the --bus-log file. Secrets the plug-in masks stay masked
// here: a masked transfer's bytes are never kept, shown or written. No Qt here.
// Call order: any, from the user-interface thread only (where the device is called).
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/host_device.h"
#include "platform/clock/clock.h"

namespace kv::app {

struct BusEntry {
  uint64_t seq = 0;    // 0 for the first transfer the log took; never reused, not even by clear
  int64_t timeMs = 0;  // the session clock's monotonic milliseconds
  host::Transfer transfer;
};

// CSV of the bus: one line per transfer, "time_ms,address,command,direction,data,status".
// Address and command are two hex digits (the host's 8-bit address: AA normal, 16 ROM mode),
// data hex bytes separated by spaces ("**" per byte when masked), status the host's decimal.
inline constexpr const char* kBusCsvHeader = "time_ms,address,command,direction,data,status";
// "14 04", "** **" when masked, "" for none.
std::string busDataText(const host::Transfer& t);
// Makes a transfer's bytes a secret: kept as zeros, shown as "**" each.
void maskBytes(host::Transfer& t);
// Whether a write hands the gauge a word of its full-access `key`: its first two bytes, low
// byte first, written to the control command (00) or to `macCommand`, where the gauge takes
// the key. Where the plug-in's own mark is not there to say so (the simulator's log, a
// program on /dev/i2c-N), this marks the key.
bool carriesKey(const host::Transfer& t, const std::array<uint16_t, 2>& key, uint8_t macCommand);
std::string busHex(uint8_t byte);           // "AA"
std::string busCsvLine(const BusEntry& e);  // without the line break

// Which transfers a view or an export takes; an empty field takes any.
struct BusFilter {
  enum class Outcome { All, Failures, Successes };
  std::optional<uint8_t> address, command;
  Outcome outcome = Outcome::All;
  bool matches(const host::Transfer& t) const;
};
// "AA", "aa", "0xAA", "7"; nothing for text that is not one byte in hex.
std::optional<uint8_t> parseHexByte(const std::string& text);
// The header and a line for each entry that matches, each ending with a line break.
std::string busCsv(const std::deque<BusEntry>& entries, const BusFilter& filter);

// A CSV file written as the run goes: the header when it opens, then each line flushed as it
// is written, so that a crash loses at most the line being written.
class BusCsvFile {
 public:
  // Truncates the file; null with the reason when it cannot be written.
  static std::shared_ptr<BusCsvFile> open(const std::string& path, std::string& error);
  ~BusCsvFile();
  BusCsvFile(const BusCsvFile&) = delete;
  BusCsvFile& operator=(const BusCsvFile&) = delete;
  void write(const BusEntry& e);
  // A line that could not be written (disk full): the file is incomplete.
  bool failed() const { return failed_; }
  const std::string& path() const { return path_; }

 private:
  BusCsvFile(std::FILE* file, std::string path) : file_(file), path_(std::move(path)) {}
  void put(const std::string& line);
  std::FILE* file_;
  std::string path_;
  bool failed_ = false;
};

class BusLogListener {
 public:
  virtual ~BusLogListener() = default;
  // Right after the entry was kept (and written to the CSV file).
  virtual void onBusEntry(const BusEntry& e) = 0;
  virtual void onBusCleared() = 0;
};

class BusLog : public host::TransferListener {
 public:
  static constexpr size_t kDefaultCapacity = 100000;
  explicit BusLog(Clock& clock, size_t capacity = kDefaultCapacity);
  ~BusLog() override;  // detaches from its device
  BusLog(const BusLog&) = delete;
  BusLog& operator=(const BusLog&) = delete;

  // Listens to `device` (null: none) instead of the one before, which must still exist.
  void attach(host::HostDevice* device);
  void onTransfer(const host::Transfer& t) override;

  // The newest `capacity` transfers, oldest first: a longer run drops the oldest.
  const std::deque<BusEntry>& entries() const { return entries_; }
  size_t capacity() const { return capacity_; }
  // The seq the next transfer will get.
  uint64_t nextSeq() const { return nextSeq_; }
  // Forgets the history; the CSV file keeps what it has and goes on.
  void clear();

  // A listener must be removed before it goes.
  void addListener(BusLogListener* l);
  void removeListener(BusLogListener* l);
  // Where every transfer is written too; null for none.
  void setCsv(std::shared_ptr<BusCsvFile> file) { csv_ = std::move(file); }
  BusCsvFile* csv() const { return csv_.get(); }

 private:
  Clock& clock_;
  size_t capacity_;
  host::HostDevice* device_ = nullptr;
  std::deque<BusEntry> entries_;
  uint64_t nextSeq_ = 0;
  std::vector<BusLogListener*> listeners_;
  std::shared_ptr<BusCsvFile> csv_;
};

}  // namespace kv::app
