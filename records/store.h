// Where records go: an interface with an embedded SQLite store and a shared PostgreSQL one.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "records/record.h"

namespace kv::records {

// Which records a query gives; empty fields match every record. Dates compare as the UTC
// texts they are stored as, so "2026-12-23" is the start of that day.
struct Filter {
  std::string pack;
  std::string since;  // started at or after
  std::string until;  // started before
  std::string operation;
  std::string station;
};

class RecordStore {
 public:
  virtual ~RecordStore() = default;
  // Empty once the record is durably stored (or was already, under its UUID); else why not.
  virtual std::string write(const Record& r) = 0;
  // Newest first. Nothing, with `error` set, when the store cannot be read.
  virtual std::optional<std::vector<Record>> query(const Filter& f, std::string& error) = 0;
};

}  // namespace kv::records
