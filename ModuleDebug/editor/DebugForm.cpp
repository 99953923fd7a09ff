/*
 * Builds the debug settings page, fills it from the board file and the selection file, checks the
 * init timeout, and declares every edited value back through a ChangeTracker. The constructor sets
 * the tracker's declare callback, builds and labels the widgets, and fills the three lists before
 * loading, so stored values can be matched against list items. Board-file values go to the "debug"
 * group; the ADB erase switch goes to the selection file's "adb" group.
 */
#include "DebugForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "DebugKeys.h"
#include "EditorPrompts.h"
#include "EditorWidgets.h"
#include "INIArgument.h"
#include "ModuleDebug.h"

namespace {
// Registers the page under the "debug" group name. The factory casts the module it is given to
// ModuleDebug.
EditorRegistration g_registration(debug_keys::kGroup.data(), [](ModuleBase *module) -> ModuleEditor * {
  return new DebugForm(static_cast<ModuleDebug *>(module));
});
}  // namespace

DebugForm::DebugForm(ModuleDebug *module, QWidget *parent)
    : QWidget(parent), m_board(&board_config), m_current(&current_config) {
  // The form reads and writes board_config and current_config directly, not through the module.
  Q_UNUSED(module)
  m_tracker.setDeclare([this](ChangeTracker &t) { declare(t); });
  build();
  retranslate();
  // The UART group stays hidden, but its two lists are still filled, loaded and declared like the
  // visible ones.
  groupBox_uart_burn->hide();
  // The transfer sizes are in bytes, from 1048576 down to 32768, then 512.
  comboBox_transfer_size->addItems({QStringLiteral("1048576"), QStringLiteral("524288"), QStringLiteral("262144"),
                                    QStringLiteral("131072"), QStringLiteral("65536"), QStringLiteral("32768"),
                                    QStringLiteral("512")});
  comboBox_uart_burn_transfer_size->addItems(
      {QStringLiteral("32768"), QStringLiteral("16384"), QStringLiteral("8192"), QStringLiteral("4096")});
  comboBox_uart_burn_baudrate->addItems(
      {QStringLiteral("921600"), QStringLiteral("460800"), QStringLiteral("115200"), QStringLiteral("57600")});
  // This must come after the lists are filled, because select_stored_text picks from their items.
  load();
}

void DebugForm::build() {
  setObjectName(QStringLiteral("DebugForm"));
  groupBox_debug_misc = named<QGroupBox>(this, "groupBox_debug_misc");
  label = named<QLabel>(groupBox_debug_misc, "label");
  lineEdit_init_time_out = named<QLineEdit>(groupBox_debug_misc, "lineEdit_init_time_out");
  label__transfer_size = named<QLabel>(groupBox_debug_misc, "label__transfer_size");
  comboBox_transfer_size = named<QComboBox>(groupBox_debug_misc, "comboBox_transfer_size");
  label_byte = named<QLabel>(groupBox_debug_misc, "label_byte");
  checkBox_debug_log = named<QCheckBox>(groupBox_debug_misc, "checkBox_debug_log");
  checkBox_debug_data_chk = named<QCheckBox>(groupBox_debug_misc, "checkBox_debug_data_chk");
  checkBox_debug_writeback_check = named<QCheckBox>(groupBox_debug_misc, "checkBox_debug_writeback_check");
  // The grid has the timeout in row 0, the transfer size with its "Byte" unit label in row 1, and
  // the three switches side by side in row 2.
  auto *misc = new QGridLayout(groupBox_debug_misc);
  misc->addWidget(label, 0, 0);
  misc->addWidget(lineEdit_init_time_out, 0, 1);
  misc->addWidget(label__transfer_size, 1, 0);
  misc->addWidget(comboBox_transfer_size, 1, 1);
  misc->addWidget(label_byte, 1, 2);
  misc->addWidget(checkBox_debug_log, 2, 0);
  misc->addWidget(checkBox_debug_data_chk, 2, 1);
  misc->addWidget(checkBox_debug_writeback_check, 2, 2);

  groupBox_uart_burn = named<QGroupBox>(this, "groupBox_uart_burn");
  label_uart_transfer = named<QLabel>(groupBox_uart_burn, "label_uart_transfer");
  comboBox_uart_burn_transfer_size = named<QComboBox>(groupBox_uart_burn, "comboBox_uart_burn_transfer_size");
  label_uart_byte = named<QLabel>(groupBox_uart_burn, "label_uart_byte");
  label_uart_baudrate = named<QLabel>(groupBox_uart_burn, "label_uart_baudrate");
  comboBox_uart_burn_baudrate = named<QComboBox>(groupBox_uart_burn, "comboBox_uart_burn_baudrate");
  label_3 = named<QLabel>(groupBox_uart_burn, "label_3");
  label_4 = named<QLabel>(groupBox_uart_burn, "label_4");
  auto *uart = new QGridLayout(groupBox_uart_burn);
  uart->addWidget(label_uart_transfer, 0, 0);
  uart->addWidget(comboBox_uart_burn_transfer_size, 0, 1);
  uart->addWidget(label_uart_byte, 0, 2);
  uart->addWidget(label_uart_baudrate, 1, 0);
  uart->addWidget(comboBox_uart_burn_baudrate, 1, 1);
  // The two baud-rate notes span all three columns under the lists.
  uart->addWidget(label_3, 2, 0, 1, 3);
  uart->addWidget(label_4, 3, 0, 1, 3);

  groupBox_adb = named<QGroupBox>(this, "groupBox_adb");
  checkBox_adb_erase_uboot = named<QCheckBox>(groupBox_adb, "checkBox_adb_erase_uboot");
  auto *adb = new QVBoxLayout(groupBox_adb);
  adb->addWidget(checkBox_adb_erase_uboot);

  auto *layout = new QVBoxLayout(this);
  layout->addWidget(groupBox_debug_misc);
  layout->addWidget(groupBox_uart_burn);
  layout->addWidget(groupBox_adb);
  layout->addStretch();
}

// All the page's visible text is set here, apart from the list items filled in the constructor.
void DebugForm::retranslate() {
  groupBox_debug_misc->setTitle(tr("Misc"));
  label->setText(tr("Init Timeout"));
  label__transfer_size->setText(tr("Transfer Size"));
  label_byte->setText(tr("Byte"));
  checkBox_debug_log->setText(tr("Enable Log"));
  checkBox_debug_data_chk->setText(tr("Transfer Data Check"));
  checkBox_debug_writeback_check->setText(tr("Read Back Check"));
  groupBox_uart_burn->setTitle(tr("Uart Burn"));
  label_uart_transfer->setText(tr("Uart transfer size"));
  label_uart_byte->setText(tr("Byte"));
  label_uart_baudrate->setText(tr("Uart baudrate"));
  label_3->setText(tr("When you use usb zhuan uart,baudrate can be  921600"));
  label_4->setText(tr("When you use generic uart,baudrate only can be  115200"));
  groupBox_adb->setTitle(tr("ADB"));
  checkBox_adb_erase_uboot->setText(tr("Adb Erase Uboot Partition"));
}

void DebugForm::load() {
  ChangeTracker &t = m_tracker;
  // Every value is read through the tracker between beginLoad and endLoad.
  t.beginLoad();
  lineEdit_init_time_out->setText(ini::to_text(t.read(m_board, debug_keys::kGroup, debug_keys::kStage2InitTimeout)));
  checkBox_debug_data_chk->setChecked(ini::to_bool(t.read(m_board, debug_keys::kGroup, debug_keys::kTransferDataChk)));
  checkBox_debug_writeback_check->setChecked(
      ini::to_bool(t.read(m_board, debug_keys::kGroup, debug_keys::kReadBackChk)));
  checkBox_debug_log->setChecked(ini::to_bool(t.read(m_board, debug_keys::kGroup, debug_keys::kLog)));
  // An absent key shows the value the burn uses in its place.
  select_stored_text(comboBox_transfer_size, t.read(m_board, debug_keys::kGroup, debug_keys::kTransferSize),
                     QString::number(debug_keys::kDefaultTransferSize));
  select_stored_text(comboBox_uart_burn_transfer_size,
                     t.read(m_board, debug_keys::kGroup, debug_keys::kUartTransferSize),
                     QString::number(debug_keys::kDefaultUartTransferSize));
  select_stored_text(comboBox_uart_burn_baudrate, t.read(m_board, debug_keys::kGroup, debug_keys::kUartBurnBaudrate),
                     QString::number(debug_keys::kDefaultUartBurnBaudrate));
  // The erase switch comes from the selection file, not the board file.
  const bool erase_uboot = ini::to_bool(t.read(m_current, debug_keys::kAdbGroup, debug_keys::kEraseUboot));
  checkBox_adb_erase_uboot->setChecked(erase_uboot);
  // The ADB group is shown only when the switch is on at load. Unchecking it keeps it visible
  // until the next load, after which it is hidden.
  groupBox_adb->setVisible(erase_uboot);
  checkBox_adb_erase_uboot->setVisible(erase_uboot);
  t.endLoad();
}

bool DebugForm::check() {
  // Text that is not a number converts to 0. For example, "abc" or an empty field fails, while "1"
  // passes.
  if (lineEdit_init_time_out->text().toInt(nullptr, 10) < 1) {
    editor_prompts().warning(nullptr, tr("Warning"), tr("This transfer init timeout must great than 1"));
    return false;
  }
  return true;
}

void DebugForm::declare(ChangeTracker &t) {
  const QString timeout = lineEdit_init_time_out->text();
  // The typed text and its number form are both given. For example, "007" is passed along with
  // "7".
  t.text(m_board, debug_keys::kGroup, debug_keys::kStage2InitTimeout, timeout,
         QString::number(timeout.toInt(nullptr, 10)));
  t.flag(m_board, debug_keys::kGroup, debug_keys::kTransferDataChk, checkBox_debug_data_chk->isChecked());
  t.flag(m_board, debug_keys::kGroup, debug_keys::kReadBackChk, checkBox_debug_writeback_check->isChecked());
  t.flag(m_board, debug_keys::kGroup, debug_keys::kLog, checkBox_debug_log->isChecked());
  // A list with no item selected writes nothing.
  auto combo = [&](QLatin1String key, const QComboBox *box) {
    // For example, baud rate 921600 selected passes "921600" and selected_value of that list.
    if (box->currentIndex() >= 0) t.text(m_board, debug_keys::kGroup, key, box->currentText(), selected_value(box));
  };
  combo(debug_keys::kTransferSize, comboBox_transfer_size);
  combo(debug_keys::kUartTransferSize, comboBox_uart_burn_transfer_size);
  combo(debug_keys::kUartBurnBaudrate, comboBox_uart_burn_baudrate);
  // The erase switch is written back to the selection file's "adb" group, where load read it.
  t.flag(m_current, debug_keys::kAdbGroup, debug_keys::kEraseUboot, checkBox_adb_erase_uboot->isChecked());
}
