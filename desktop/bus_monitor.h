// The bus monitor: the session's bus log as a live table, filtered by address, command and
// outcome, with Pause, Clear and "Save as CSV…". New transfers are shown in batches, at most
// every kBatchMs, and the table keeps the newest kMaxRows that pass the filters: a chemistry
// update's thousands of transfers cost the window a few repaints. The log must outlive it.
#pragma once

#include <QAbstractTableModel>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QWidget>
#include <deque>

#include "platform/ui/dialogs.h"
#include "station/bus_log.h"

namespace kv::app::qt {

// The rows shown: time (ms), address, command, read/write, data, status.
class BusTableModel : public QAbstractTableModel {
 public:
  using QAbstractTableModel::QAbstractTableModel;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation o, int role) const override;
  // Appends the batch, then drops the oldest rows beyond `cap`.
  void append(const std::vector<BusEntry>& batch, size_t cap);
  void clear();

 private:
  std::deque<BusEntry> rows_;
};

class BusMonitor : public QWidget, private BusLogListener {
 public:
  static constexpr int kBatchMs = 100;
  static constexpr size_t kMaxRows = 5000;
  static constexpr const char* kTitle = "Bus monitor";
  // The status filter's choices, in this order.
  static constexpr const char* kOutcomes[] = {"All", "Failures only", "Successes only"};

  BusMonitor(BusLog& log, ui::Dialogs& dialogs, QWidget* parent = nullptr);
  ~BusMonitor() override;

  // What the batch timer does: the rows for what the log took since, unless paused.
  void refresh();
  bool updatePending() const { return batch_.isActive(); }
  // The filters as they are set now.
  BusFilter filter() const;
  // "Save as CSV…": every transfer the log holds that passes the filters, not only the rows
  // shown. False when cancelled or not written (said in a box).
  bool saveCsv();

  QTableView& table() { return *table_; }
  BusTableModel& rows() { return model_; }
  QLineEdit& addressFilter() { return *address_; }
  QLineEdit& commandFilter() { return *command_; }
  QComboBox& outcomeFilter() { return *outcome_; }
  QPushButton& pauseButton() { return *pause_; }
  QPushButton& clearButton() { return *clear_; }
  QPushButton& saveButton() { return *save_; }
  QLabel& countLabel() { return *count_; }

 private:
  void onBusEntry(const BusEntry& e) override;
  void onBusCleared() override;
  // The table anew from the log, up to what was shown (the filters changed).
  void rebuild();
  void append(uint64_t until);
  void showCount();

  BusLog& log_;
  ui::Dialogs& dialogs_;
  BusTableModel model_;
  QTableView* table_;
  QLineEdit *address_, *command_;
  QComboBox* outcome_;
  QPushButton *pause_, *clear_, *save_;
  QLabel* count_;
  QTimer batch_;
  uint64_t shownUntil_ = 0;  // the seq after the last entry the table has looked at
};

// Shows the window's bus monitor, made the first time as a window of its own.
BusMonitor* openBusMonitor(QWidget* parent, BusLog& log, ui::Dialogs& dialogs);
// View > Bus monitor in the window's menu bar (the View menu made if it has none).
void addBusMonitorMenu(QMainWindow& window, BusLog& log, ui::Dialogs& dialogs);

}  // namespace kv::app::qt
