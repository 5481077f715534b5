/*
 * Turns a simulator choice and a list of adapters into captioned entries, and lets the user pick
 * one of them. The dialog fills its list in the entries' order, so a list row doubles as the index
 * that finds the choice again. No device is opened here: accepting just ends the dialog, and the
 * caller then asks for the chosen entry.
 */
#include "desktop/connect_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

#include "desktop/style.h"

namespace kv::app::qt {
namespace {

// What answers on an adapter that opened, as the list says it.
std::string answerText(const Adapter& a) {
  if (a.gauge) {
    std::string s = "gauge " + a.identity.deviceString + " at 0xAA";
    return a.gaugeNote.empty() ? s : s + " (" + a.gaugeNote + ")";
  }
  if (a.romGauge) return "gauge in ROM mode at 0x16";
  return "no gauge answers";
}

}  // namespace

std::string adapterCaption(const Adapter& a) {
  // A node without a name gets no empty brackets: "/dev/i2c-3" alone gives "/dev/i2c-3: ".
  const std::string head = a.node + (a.name.empty() ? "" : " (" + a.name + ")") + ": ";
  return head + (a.opened() ? answerText(a) : "cannot be opened: " + a.openError);
}

std::vector<ConnectEntry> connectEntries(const SimChoice& sim,
                                         const std::vector<Adapter>& adapters) {
  std::vector<ConnectEntry> entries;
  DeviceChoice simulator;
  simulator.sim = sim;
  // Goes in first, so the list has a row 0 to preselect even with no adapters.
  entries.push_back({"Simulator", simulator});
  for (const Adapter& a : adapters) entries.push_back({adapterCaption(a), a.choice()});
  return entries;
}

ConnectDialog::ConnectDialog(std::vector<ConnectEntry> entries, QWidget* parent)
    : QDialog(parent), entries_(std::move(entries)), list_(new QListWidget(this)) {
  setObjectName(QStringLiteral("connectDialog"));
  setWindowTitle(QString::fromLatin1(kTitle));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Open the session's device on:"), this));
  list_->setObjectName(QStringLiteral("devices"));
  for (const ConnectEntry& e : entries_) list_->addItem(toQString(e.text));
  list_->setCurrentRow(0);
  layout->addWidget(list_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
  open_ = buttons->addButton(QString::fromLatin1(kOpen), QDialogButtonBox::AcceptRole);
  open_->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(list_, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
  layout->addWidget(buttons);
  resize(640, 280);
}

const ConnectEntry* ConnectDialog::chosen() const {
  const int row = list_->currentRow();
  // The row is -1 when nothing is selected. The pointer refers into the dialog's own entries, so
  // use or copy it while the dialog lives.
  return row >= 0 && row < static_cast<int>(entries_.size()) ? &entries_[size_t(row)] : nullptr;
}

}  // namespace kv::app::qt
