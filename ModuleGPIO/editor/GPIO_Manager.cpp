#include "GPIO_Manager.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>

#include "DialogGPIO.h"
#include "EditorPrompts.h"
#include "GPIOForm.h"
#include "GpioKeys.h"
#include "INIArgument.h"
#include "EditorWidgets.h"

namespace {
bool is_absent(const QVariant &v) { return v.type() == QVariant::Int && v.toInt() == -1; }

// One arg() for all five fields: a name holding "%1" stays as typed.
QString entry_text(const gpio_entry &e) {
  return QStringLiteral("%1,%2,%3,0x%4,0x%5")
      .arg(QString::fromLocal8Bit(e.device, int(qstrnlen(e.device, sizeof(e.device)))),
           QString::fromLocal8Bit(e.name, int(qstrnlen(e.name, sizeof(e.name)))), QString::number(e.port, 16),
           QString::number(e.func, 16), QString::number(e.pins, 16));
}
}  // namespace

GPIO_Manager::GPIO_Manager(GPIOForm *form, QTableWidget *table, INIArgument *firmware, INIArgument *board)
    : m_form(form), m_table(table), m_firmware(firmware), m_board(board) {
  m_tracker.setDeclare([this](ChangeTracker &t) { declare(t); });
  m_table->setColumnCount(3);
  m_table->setRowCount(kMaxDevices);
  fit_columns(m_table);
  retranslate();
}

void GPIO_Manager::retranslate() {
  m_table->setHorizontalHeaderLabels({QString(), tr("device"), tr("gpio_configs")});
}

QString GPIO_Manager::entryKey(int d, int c, int k) { return gpio_keys::device_entry_key(d, c, k); }

QVariant GPIO_Manager::entry(int d, int c, int k) {
  const QString key = entryKey(d, c, k);
  auto it = m_entries.find(key);
  if (it == m_entries.end())
    it = m_entries.insert(key, StoredText::of(m_tracker.read(m_firmware, gpio_keys::kGroup, key)));
  return it->present ? QVariant(it->text) : QVariant(int(-1));
}

void GPIO_Manager::setEntry(int d, int c, int k, const QString &text) {
  m_entries.insert(entryKey(d, c, k), StoredText::with(text));
}

void GPIO_Manager::removeKey(int d, int c, int k) { m_entries.insert(entryKey(d, c, k), StoredText::absent()); }

void GPIO_Manager::load() {
  m_tracker.beginLoad();
  m_entries.clear();
  // Items are the texts before each ","; text after the last one is no
  // item, as the block builder reads the list.
  QStringList parts =
      ini::to_text(m_tracker.read(m_board, gpio_keys::kGroup, gpio_keys::kConfig)).split(QLatin1Char(','));
  parts.removeLast();
  m_loadedItems = parts;
  // Devices beyond the list's items are unused (-1); the items there are
  // stay as they are.
  for (int d = 0; d < kMaxDevices; ++d) {
    RowState s;
    if (d < m_loadedItems.size()) {
      const int c = ini::to_int(QVariant(m_loadedItems.at(d)));
      s.checked = c >= 0;
      s.index = c;
    }
    m_loaded[d] = s;
    m_state[d] = s;
  }
  // The first entry of every configuration, and the further entries of the
  // configurations there are (Del removes them).
  for (int d = 0; d < kMaxDevices; ++d)
    for (int c = 0; c < kMaxConfigs; ++c)
      if (!is_absent(entry(d, c, 0)))
        for (int k = 1; k < kMaxEntries; ++k) entry(d, c, k);
  fill();
  m_tracker.endLoad();
}

int GPIO_Manager::chosenConfig(const QComboBox *list) {
  return list->currentIndex() < 0 ? -1 : list->currentData().toInt();
}

int GPIO_Manager::actedConfig(const QComboBox *list) {
  const int c = chosenConfig(list);
  return c >= 0 || list->count() == 0 ? c : list->itemData(0).toInt();
}

void GPIO_Manager::syncFromTable() {
  for (int d = 0; d < m_count; ++d) {
    auto *check = qobject_cast<QCheckBox *>(m_table->cellWidget(d, 0));
    auto *list = qobject_cast<QComboBox *>(m_table->cellWidget(d, 2));
    if (check == nullptr || list == nullptr) continue;
    RowState s;
    s.checked = check->isChecked();
    s.index = chosenConfig(list);
    // A stored choice the list cannot show stays the state while the row
    // is not touched.
    const RowState shown{m_state[d].checked, list->findData(m_state[d].index) >= 0 ? m_state[d].index : -1};
    if (s != shown) m_state[d] = s;
  }
}

void GPIO_Manager::reload() {
  syncFromTable();
  fill();
}

void GPIO_Manager::fill() {
  // Row d shows device d with every configuration it has, each item
  // carrying its configuration number: a removed configuration or device
  // leaves a gap, and the devices and configurations after it keep their
  // numbers and their rows. The board's selection list and the other boards
  // sharing the firmware configuration choose them by these numbers, and
  // the block is built from them whatever the table shows.
  m_table->clearContents();
  m_table->setRowCount(kMaxDevices);
  m_count = 0;
  for (int d = 0; d < kMaxDevices; ++d) {
    auto *list = new QComboBox;
    QString device;
    for (int c = 0; c < kMaxConfigs; ++c) {
      const QVariant v = entry(d, c, 0);
      if (is_absent(v)) continue;
      const QStringList fields = ini::to_text(v).split(QLatin1Char(','));
      list->addItem(fields.value(1), c);
      device = fields.value(0);
    }
    if (list->count() == 0) {
      delete list;
      continue;
    }
    auto *check = new QCheckBox;
    auto *label = new QLabel(device);
    check->setChecked(m_state[d].checked);
    list->setCurrentIndex(list->findData(m_state[d].index));
    m_table->setCellWidget(d, 0, check);
    m_table->setCellWidget(d, 1, label);
    m_table->setCellWidget(d, 2, list);
    m_count = d + 1;
  }
}

bool GPIO_Manager::hasRow(int d) const { return m_table->cellWidget(d, 2) != nullptr; }

QString GPIO_Manager::configState() const {
  QString state = QString::number(m_count);
  for (const RowState &s : m_state) state += QStringLiteral(";%1,%2").arg(int(s.checked)).arg(s.index);
  return state;
}

QString GPIO_Manager::configText() const {
  // Rows the user did not touch keep their stored item; items of devices
  // the table does not show stay as they are.
  QString text;
  for (int d = 0; d < qMax(m_count, m_loadedItems.size()); ++d) {
    QString item;
    if (d < kMaxDevices && (d >= m_loadedItems.size() ? d < m_count : m_state[d] != m_loaded[d]))
      item = m_state[d].checked ? QString::number(m_state[d].index) : QStringLiteral("-1");
    else
      item = m_loadedItems.value(d, QStringLiteral("-1"));
    text += item + QLatin1Char(',');
  }
  return text;
}

void GPIO_Manager::declare(ChangeTracker &t) {
  syncFromTable();
  for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
    if (it->present)
      t.text(m_firmware, gpio_keys::kGroup, it.key(), it->text);
    else
      t.absent(m_firmware, gpio_keys::kGroup, it.key());
  }
  // The list is written when a row's selection or the number of rows
  // changed.
  t.text(m_board, gpio_keys::kGroup, gpio_keys::kConfig, configState(), configText());
}

void GPIO_Manager::addDevice() {
  syncFromTable();
  // The new device takes the first number without a configuration.
  int d = 0;
  while (d < kMaxDevices && hasRow(d)) ++d;
  if (d >= kMaxDevices) {
    editor_prompts().warning(m_form, tr("Warning"),
                             tr("There are %1 GPIO devices already; no more can be added.").arg(kMaxDevices));
    return;
  }
  DialogGPIO dialog(m_firmware, m_form);
  if (editor_prompts().exec(&dialog) != QDialog::Accepted || dialog.result() != QDialog::Accepted) return;
  setEntry(d, 0, 0, entry_text(dialog.param()));
  m_state[d] = RowState();
  fill();
}

void GPIO_Manager::modifyEntry() {
  syncFromTable();
  const int d = m_table->currentRow();
  if (d < 0) return;
  auto *list = qobject_cast<QComboBox *>(m_table->cellWidget(d, 2));
  if (list == nullptr) return;
  const int c = actedConfig(list);
  const QVariant v = entry(d, c, 0);
  if (is_absent(v)) return;
  const QStringList fields = ini::to_text(v).split(QLatin1Char(','));
  if (fields.size() < 5) return;
  gpio_entry e{};
  const QByteArray device = fields.at(0).toLocal8Bit().left(int(sizeof(e.device)) - 1);
  const QByteArray name = fields.at(1).toLocal8Bit().left(int(sizeof(e.name)) - 1);
  qstrncpy(e.device, device.constData(), sizeof(e.device));
  qstrncpy(e.name, name.constData(), sizeof(e.name));
  e.port = ini::to_hex(QVariant(fields.at(2)));
  e.func = ini::to_hex(QVariant(fields.at(3)));
  e.pins = ini::to_hex(QVariant(fields.at(4)));
  DialogGPIO dialog(m_firmware, m_form);
  dialog.setParam(e);
  if (editor_prompts().exec(&dialog) != QDialog::Accepted || dialog.result() != QDialog::Accepted) return;
  setEntry(d, c, 0, entry_text(dialog.param()));
  fill();
}

void GPIO_Manager::removeEntry() {
  syncFromTable();
  const int d = m_table->currentRow();
  if (d >= 0) {
    auto *list = qobject_cast<QComboBox *>(m_table->cellWidget(d, 2));
    if (list == nullptr) return;
    const int c = actedConfig(list);
    // Every entry of the configuration goes: entries left behind would be
    // taken over by a configuration added later in its place.
    for (int k = 0; k < kMaxEntries; ++k)
      if (!is_absent(entry(d, c, k))) removeKey(d, c, k);
    // A device whose chosen configuration is gone is no longer used; its
    // other configurations and the other devices keep their numbers.
    if (m_state[d].index == c) m_state[d] = RowState();
  }
  fill();
}
