#include "desktop/station_bar.h"

#include <QHBoxLayout>
#include <QLabel>

#include "desktop/guarded.h"
#include "desktop/style.h"

namespace kv::app::qt {
namespace {

// What the session holds, as the field shows it: "unknown" is an empty field.
QString shown(const std::string& value) {
  return value == StationRecords::kUnknown ? QString() : toQString(value);
}

// A scanner may end its serial with a space or a tab; nobody means one.
std::string entered(const QString& text) { return text.trimmed().toStdString(); }

QLineEdit* field(const char* name, const QString& hint, QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::fromLatin1(name));
  edit->setPlaceholderText(hint);
  edit->setClearButtonEnabled(true);
  return edit;
}

}  // namespace

StationBar::StationBar(StationRecords& records, QWidget* parent)
    : QWidget(parent),
      records_(records),
      pack_(field("packSerial", QStringLiteral("unknown: scan or type the serial"), this)),
      operator_(field("operatorName", QStringLiteral("unknown"), this)) {
  setObjectName(QStringLiteral("stationBar"));
  pack_->setText(shown(records_.pack()));
  operator_->setText(shown(records_.operatorName()));
  auto* packLabel = new QLabel(QStringLiteral("&Pack serial:"), this);
  packLabel->setBuddy(pack_);
  auto* operatorLabel = new QLabel(QStringLiteral("&Operator:"), this);
  operatorLabel->setBuddy(operator_);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(6, 6, 6, 2);
  row->addWidget(packLabel);
  row->addWidget(pack_, 2);
  row->addSpacing(12);
  row->addWidget(operatorLabel);
  row->addWidget(operator_, 1);
  QObject::connect(pack_, &QLineEdit::textChanged, this, [this](const QString& text) {
    guarded("pack serial", [&] { records_.setPack(entered(text)); });
  });
  QObject::connect(operator_, &QLineEdit::textChanged, this, [this](const QString& text) {
    guarded("operator", [&] { records_.setOperator(entered(text)); });
  });
  // The serial stays; the next scan replaces it.
  QObject::connect(pack_, &QLineEdit::returnPressed, pack_, &QLineEdit::selectAll);
}

void StationBar::readyForScan() {
  pack_->setFocus(Qt::OtherFocusReason);
  pack_->selectAll();
}

}  // namespace kv::app::qt
