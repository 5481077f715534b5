// The record schema in both dialects, side by side, so that a new migration is written for the
// embedded and the shared store at once. Entry i brings a store from version i to i + 1.
#pragma once

#include <span>
#include <string>

namespace kv::records::schema {

struct Migration {
  const char* sqlite;
  const char* postgres;
};

// Never edit an entry that has shipped; add another.
std::span<const Migration> migrations();

// The table holding the one row with the version, created before any migration runs.
extern const char* const kSqliteVersionTable;
extern const char* const kPostgresVersionTable;

// Why a store holding `found` cannot be written by this build (`holder`: "record file",
// "record database"); empty when it can be brought up to date.
std::string newerThanKnown(const std::string& holder, int found);
// Why a reader cannot read it: empty only for this build's own version.
std::string readerMismatch(const std::string& holder, int found);

}  // namespace kv::records::schema
