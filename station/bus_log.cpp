#include "station/bus_log.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace kv::app {

std::string busHex(uint8_t byte) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[byte >> 4], kDigits[byte & 0x0F]};
}

std::string busDataText(const host::Transfer& t) {
  std::string s;
  for (uint8_t b : t.bytes) {
    if (!s.empty()) s += ' ';
    s += t.masked ? std::string("**") : busHex(b);
  }
  return s;
}

void maskBytes(host::Transfer& t) {
  t.masked = true;
  std::fill(t.bytes.begin(), t.bytes.end(), 0);
}

bool carriesKey(const host::Transfer& t, const std::array<uint16_t, 2>& key, uint8_t macCommand) {
  constexpr uint8_t kControlCommand = 0x00;
  if (!t.write || t.bytes.size() < 2) return false;
  if (t.command != kControlCommand && t.command != macCommand) return false;
  const auto word = static_cast<uint16_t>(t.bytes[0] | t.bytes[1] << 8);
  return word == key[0] || word == key[1];
}

std::string busCsvLine(const BusEntry& e) {
  const host::Transfer& t = e.transfer;
  return std::to_string(e.timeMs) + ',' + busHex(t.address) + ',' + busHex(t.command) + ',' +
         (t.write ? "write" : "read") + ',' + busDataText(t) + ',' + std::to_string(t.status);
}

bool BusFilter::matches(const host::Transfer& t) const {
  if (address && *address != t.address) return false;
  if (command && *command != t.command) return false;
  switch (outcome) {
    case Outcome::Failures:
      return t.status != 0;
    case Outcome::Successes:
      return t.status == 0;
    case Outcome::All:
      break;
  }
  return true;
}

std::optional<uint8_t> parseHexByte(const std::string& text) {
  std::string_view s = text;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
  unsigned v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  if (s.empty() || s.size() > 2 || ec != std::errc() || end != s.data() + s.size()) return {};
  return static_cast<uint8_t>(v);
}

std::string busCsv(const std::deque<BusEntry>& entries, const BusFilter& filter) {
  std::string csv = std::string(kBusCsvHeader) + '\n';
  for (const BusEntry& e : entries)
    if (filter.matches(e.transfer)) csv += busCsvLine(e) + '\n';
  return csv;
}

std::shared_ptr<BusCsvFile> BusCsvFile::open(const std::string& path, std::string& error) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) {
    error = "cannot write the bus log " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  std::shared_ptr<BusCsvFile> file(new BusCsvFile(f, path));
  file->put(kBusCsvHeader);
  if (file->failed()) {
    error = "cannot write the bus log " + path;
    return nullptr;
  }
  return file;
}

BusCsvFile::~BusCsvFile() { std::fclose(file_); }

void BusCsvFile::write(const BusEntry& e) { put(busCsvLine(e)); }

void BusCsvFile::put(const std::string& line) {
  if (std::fputs(line.c_str(), file_) < 0 || std::fputc('\n', file_) < 0 || std::fflush(file_) != 0)
    failed_ = true;
}

BusLog::BusLog(Clock& clock, size_t capacity)
    : clock_(clock), capacity_(std::max<size_t>(capacity, 1)) {}

BusLog::~BusLog() { attach(nullptr); }

void BusLog::attach(host::HostDevice* device) {
  if (device_) device_->removeTransferListener(this);
  device_ = device;
  if (device_) device_->addTransferListener(this);
}

void BusLog::onTransfer(const host::Transfer& t) {
  BusEntry e{nextSeq_++, clock_.monotonicMs(), t};
  // The device zeroes a secret already; the log keeps not even the zeros.
  if (e.transfer.masked) maskBytes(e.transfer);
  if (csv_) csv_->write(e);
  if (entries_.size() >= capacity_) entries_.pop_front();
  entries_.push_back(std::move(e));
  // A copy: a listener may remove itself; one removed meanwhile is not called.
  const auto listeners = listeners_;
  for (BusLogListener* l : listeners)
    if (std::find(listeners_.begin(), listeners_.end(), l) != listeners_.end())
      l->onBusEntry(entries_.back());
}

void BusLog::clear() {
  entries_.clear();
  const auto listeners = listeners_;
  for (BusLogListener* l : listeners)
    if (std::find(listeners_.begin(), listeners_.end(), l) != listeners_.end()) l->onBusCleared();
}

void BusLog::addListener(BusLogListener* l) {
  if (l && std::find(listeners_.begin(), listeners_.end(), l) == listeners_.end())
    listeners_.push_back(l);
}

void BusLog::removeListener(BusLogListener* l) { std::erase(listeners_, l); }

}  // namespace kv::app
