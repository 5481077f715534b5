// The station's records as a table, newest first, filtered by pack serial, operation and UTC
// date, with an export of the rows shown as CSV. Reading runs on the store's worker when the
// view opens, on Refresh and when a filter changes; only the answer to the latest request is
// shown. A store that cannot be opened or read says why in the view.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <optional>
#include <string>
#include <vector>

#include "desktop/station_store.h"
#include "platform/ui/dialogs.h"

namespace kv::app::qt {

class RecordsView : public QDialog {
 public:
  static constexpr const char* kTitle = "Records";

  RecordsView(StationStore& store, ui::Dialogs& dialogs, QWidget* parent = nullptr);

  // What the fields ask for: dates as the store compares them, "to" taking its whole day.
  records::Filter filter() const;
  void refresh();
  // Asks for a file through the host's dialogs and writes the rows shown to it.
  void exportCsv();

  const std::vector<records::Record>& shownRecords() const { return shown_; }
  QTableWidget& table() { return *table_; }
  QLineEdit& packFilter() { return *pack_; }
  QComboBox& operationFilter() { return *operation_; }
  QCheckBox& fromOn() { return *fromOn_; }
  QDateEdit& from() { return *from_; }
  QCheckBox& toOn() { return *toOn_; }
  QDateEdit& to() { return *to_; }
  QPushButton& refreshButton() { return *refresh_; }
  QPushButton& exportButton() { return *export_; }
  QLabel& state() { return *state_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void filterChanged();
  void showRead(StationStore::Read read);
  void fillTable();

  StationStore& store_;
  ui::Dialogs& dialogs_;
  QLineEdit* pack_;
  QComboBox* operation_;
  QCheckBox *fromOn_, *toOn_;
  QDateEdit *from_, *to_;
  QPushButton *refresh_, *export_;
  QTableWidget* table_;
  QLabel* state_;
  std::vector<records::Record> shown_;
  std::optional<records::Filter> asked_;  // the filter of the latest request
  int request_ = 0;
};

}  // namespace kv::app::qt
