// File > Connect…: the devices the window can open, the simulator first and then every i2c-dev
// adapter with what answers on it, one chosen and opened.
#pragma once

#include <QDialog>
#include <QListWidget>
#include <QPushButton>
#include <string>
#include <vector>

#include "station/adapters.h"
#include "station/host_session.h"

namespace kv::app::qt {

struct ConnectEntry {
  std::string text;  // what the list shows
  DeviceChoice choice;
};

// "Simulator" (on `sim`), then an entry per adapter.
std::vector<ConnectEntry> connectEntries(const SimChoice& sim,
                                         const std::vector<Adapter>& adapters);
// "/dev/i2c-3 (USB adapter): gauge 550.1.10 at 0xAA".
std::string adapterCaption(const Adapter& adapter);

class ConnectDialog : public QDialog {
 public:
  static constexpr const char* kTitle = "Connect";
  static constexpr const char* kOpen = "Open";
  ConnectDialog(std::vector<ConnectEntry> entries, QWidget* parent);

  QListWidget& list() { return *list_; }
  QPushButton& openButton() { return *open_; }
  // The entry chosen; null with none.
  const ConnectEntry* chosen() const;

 private:
  std::vector<ConnectEntry> entries_;
  QListWidget* list_;
  QPushButton* open_;
};

}  // namespace kv::app::qt
