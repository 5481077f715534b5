// The dashboard's pages. Each reads its parameters (400 with the reason when one is wrong),
// asks the store through its fixed queries (503 when it cannot), and answers in the form asked.
#pragma once

#include <ctime>
#include <string>

#include "dashboard/request.h"
#include "dashboard/responses.h"
#include "records/store.h"

namespace kv::dashboard {

// What the settings say of the pages.
struct PageSettings {
  // A station with no activity for this long is marked idle on today's line, and offline
  // past the second.
  int idleMinutes = 15;
  int offlineMinutes = 60;
  // The host folder's chemistry list (Chem.ini), where a pack page finds the description and
  // the cells of a Chem ID: the records hold only the ID. Empty: no list at hand.
  std::string chemistryList{};
};

struct PageInput {
  records::RecordStore& store;
  const Params& params;
  std::time_t now;
  Form form;
  PageSettings settings{};
};

// The line on one local day (?day=, default today), a row per station.
Response linePage(const PageInput& in);
// The failed operations of local days ?since= to ?until= (default the last 7 days).
Response failuresPage(const PageInput& in);
// The records that match the parameters, newest first, at most kMostRecords.
Response recordsPage(const PageInput& in);
// The pack runs behind one of the line's counts (?day=, ?station=, ?count=).
Response runsPage(const PageInput& in);
// One pack's history; `serial` decoded.
Response packPage(const PageInput& in, const std::string& serial);
// Printable text of 1 to 128 characters.
bool validSerial(const std::string& serial);

inline constexpr size_t kMostRecords = 500;

}  // namespace kv::dashboard
