// One run of a product's procedure on one pack: its verdict, what it measured against which
// limits, and the operation records it made.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kv::records {

// A quantity the run checked against its limits, or a calibration constant against its range.
struct Measurement {
  std::string name;  // "voltage reference", "voltage residual", "CC Gain", "offset load"
  double value = 0;
  std::string unit;  // "%", "mV", "mA", "degC", "" for a constant
  std::optional<double> low, high;
  bool passed = false;
  bool operator==(const Measurement&) const = default;
};

// A reference the run calibrated or checked against, and where it came from.
struct Reference {
  std::string quantity{};  // "voltage", "temperature", "current"
  double value = 0;
  std::string unit{};    // "mV", "degC", "mA"
  std::string source{};  // "option" (the command line, a script), "typed" (asked), "meter"
  // The meter's identity as its driver reports it and when it read; empty for another source.
  std::string vendor{}, model{}, serial{}, firmware{}, readAt{};
  bool operator==(const Reference&) const = default;
};

struct PackRun {
  std::string uuid, started, ended;  // as Record's
  std::string product, partNumber, productSha256;
  std::string pack, station, site, line, operatorName;  // site/line: kvValmo.ini [Records]
  int32_t attempt = 1;  // this pack's runs of this product on the line, this one included
  std::string rework;   // the reason, empty when not a rework
  std::string verdict;  // "pass", "fail", "tester-fault"
  std::string reason;
  std::vector<Measurement> measurements;
  std::vector<Reference> references;    // every reference the run used, in the order it got them
  std::vector<std::string> operations;  // the UUIDs of its operation records, in order
  std::string hostVersion;
  bool operator==(const PackRun&) const = default;
};

// A reference's members, one row each, in the order every form shows them: the columns of
// pack_run_references after (uuid, seq) and its JSON members.
using ReferenceMember = std::variant<std::string Reference::*, double Reference::*>;
struct ReferenceField {
  const char* name;  // the column and the JSON key
  ReferenceMember member;
};
std::span<const ReferenceField> referenceFields();
// "quantity, value, ...", each name after `prefix`.
std::string referenceColumnList(const std::string& prefix = "");

// Which runs a query gives; empty fields match every run. Dates compare as the stored UTC texts:
// `since` at or after, `until` before.
struct PackRunFilter {
  std::string pack{}, product{}, station{}, since{}, until{};
  int limit = 0;  // the newest that many; 0: all
  // The runs one of the line's counts (packRunYield, same period and station) counts, exactly.
  // Packs, Passed and Failed list the run that decided each counted pack (its latest run of the
  // product in the period at the station); FirstPass its first run; the others the runs counted.
  enum class Behind { Any, Packs, Passed, Failed, FirstPass, TesterFaults, Retests, Rework };
  Behind behind = Behind::Any;
  std::string verdict{}, reason{};  // exact matches when not empty
  bool reasonGiven = false;         // `reason` matches even when empty: the runs with none
};

// The pack run's fields, one row each, in the order every form shows them: the stores' columns
// of pack_runs and the JSON members come from this table, so that a new field is one row here
// and one migration in schema.cpp. The measurements, the references and the operations have
// tables of their own.
using PackRunMember =
    std::variant<std::string PackRun::*, int32_t PackRun::*, std::vector<Measurement> PackRun::*,
                 std::vector<Reference> PackRun::*, std::vector<std::string> PackRun::*>;

struct PackRunField {
  const char* name;  // the column in both stores and the JSON key
  PackRunMember member;
};

std::span<const PackRunField> packRunFields();
// The fields that are one column of pack_runs: all but the lists.
const std::vector<const PackRunField*>& packRunColumns();
const PackRunField* packRunFieldNamed(std::string_view name);
bool isText(const PackRunField& f);

// A column's value as text (a number in decimal), and set from that text.
std::string columnText(const PackRunField& f, const PackRun& r);
void setColumnText(const PackRunField& f, PackRun& r, const std::string& text);

// "uuid, started, ...", each name after `prefix`.
std::string packRunColumnList(const std::string& prefix = "");

// A measurement's number as text that reads back to the same double.
std::string numberText(double value);

// The SQL of a pack-run query, the same text for both stores (PostgreSQL gets ?N as $N): the
// columns of packRunColumnList over `pack_runs p`, the filters given as its only terms, newest
// first, then by UUID; bound with `packRunFilterValues` (?1 the limit, then the filters').
std::string packRunSelectSql(const PackRunFilter& f);
// The UUIDs the same query selects, for reading the details of all of them at once.
std::string packRunUuidsSql(const PackRunFilter& f);
std::vector<std::string> packRunFilterValues(const PackRunFilter& f);

}  // namespace kv::records
