// The pack and the operator that every record names, above the plug-in tabs. Each change goes
// to the session's records at once, so an operation names the serial the field showed when it
// began, Enter or not. The pack field has the focus at start and after each operation, its text
// selected, so that a scanner's serial and Enter replace the last one. Empty is "unknown".
#pragma once

#include <QLineEdit>
#include <QWidget>

#include "station/station_records.h"

namespace kv::app::qt {

class StationBar : public QWidget {
 public:
  StationBar(StationRecords& records, QWidget* parent = nullptr);

  QLineEdit& packField() { return *pack_; }
  QLineEdit& operatorField() { return *operator_; }

  // The pack field takes the focus with its text selected: the next scan replaces it.
  void readyForScan();

 private:
  StationRecords& records_;
  QLineEdit* pack_;
  QLineEdit* operator_;
};

}  // namespace kv::app::qt
