#include "InfoForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStringList>
#include <QVBoxLayout>

#include <algorithm>

#include "DialogConfig.h"
#include "EditorPrompts.h"
#include "EditorWidgets.h"
#include "INIArgument.h"
#include "InfoKeys.h"
#include "ModuleInfo.h"
#include "PlainName.h"

namespace {
// Keys of the selection file's values the form shows, as shownValues()
// names them; the board file's values go by their key.
QString path_of(QLatin1String group, QLatin1String key) { return QString(group) + QLatin1Char('/') + key; }
const QString kSeriesKey = path_of(info_keys::kPlatformsGroup, info_keys::kSeriesCurrent);
const QString kPlatformKey = path_of(info_keys::kCurrentGroup, info_keys::kPlatform);
const QString kBoardKey = path_of(info_keys::kCurrentGroup, info_keys::kBoard);
const QString kBurnWayKey = path_of(info_keys::kCurrentGroup, info_keys::kBurnWay);

bool absent(const QVariant &v) { return v.type() == QVariant::Int && v.toInt() == -1; }
}  // namespace

struct InfoForm::Ui {
  QVBoxLayout *verticalLayout;
  QGroupBox *groupBox_burn_way;
  QLabel *label_burn_way;
  QComboBox *comboBox_burn_way;
  QGroupBox *groupBox_config;
  QComboBox *comboBox_series;
  QLabel *label_platform;
  QComboBox *comboBox_platform;
  QLabel *label_board;
  QComboBox *comboBox_board;
  QGroupBox *groupBox_misc;
  QLabel *label_uart;
  QComboBox *comboBox_uart;
  QLabel *label_baudrate;
  QComboBox *comboBox_baudrate;
  QLabel *label_extclk;
  QComboBox *comboBox_extclk;
  QLabel *label_cpu_speed;
  QComboBox *comboBox_cpu_speed;
  QLabel *label_ddr_speed;
  QLineEdit *lineEdit_ddr_speed;
  QCheckBox *checkBox_force_reset;
  QCheckBox *checkBox_power_off;
  QCheckBox *checkBox_sync_time;
  QLabel *label_count;
  QPushButton *pushButton_clear_count;
};

InfoForm::InfoForm(ModuleInfo *module, QWidget *parent)
    : QWidget(parent), ui(new Ui), m_selection(&current_config), m_board(&board_config), m_firmware(&firmware_config) {
  Q_UNUSED(module)
  m_tracker.setDeclare([this](ChangeTracker &t) { declare(t); });
  setupUi();
  retranslate();
  m_config_path = get_config_path();
  loadPage(true);
}

InfoForm::~InfoForm() { delete ui; }

void InfoForm::setupUi() {
  setObjectName(QStringLiteral("InfoForm"));
  ui->verticalLayout = new QVBoxLayout(this);

  ui->groupBox_burn_way = named<QGroupBox>(this, "groupBox_burn_way");
  auto *burn = new QHBoxLayout(ui->groupBox_burn_way);
  ui->label_burn_way = named<QLabel>(ui->groupBox_burn_way, "label_burn_way");
  ui->comboBox_burn_way = named<QComboBox>(ui->groupBox_burn_way, "comboBox_burn_way");
  burn->addWidget(ui->label_burn_way);
  burn->addWidget(ui->comboBox_burn_way, 1);
  ui->verticalLayout->addWidget(ui->groupBox_burn_way);

  ui->groupBox_config = named<QGroupBox>(this, "groupBox_config");
  auto *config = new QGridLayout(ui->groupBox_config);
  ui->comboBox_series = named<QComboBox>(ui->groupBox_config, "comboBox_series");
  ui->label_platform = named<QLabel>(ui->groupBox_config, "label_platform");
  ui->comboBox_platform = named<QComboBox>(ui->groupBox_config, "comboBox_platform");
  ui->label_board = named<QLabel>(ui->groupBox_config, "label_board");
  ui->comboBox_board = named<QComboBox>(ui->groupBox_config, "comboBox_board");
  config->addWidget(ui->comboBox_series, 0, 0, 1, 2);
  config->addWidget(ui->label_platform, 1, 0);
  config->addWidget(ui->comboBox_platform, 1, 1);
  config->addWidget(ui->label_board, 2, 0);
  config->addWidget(ui->comboBox_board, 2, 1);
  config->setColumnStretch(1, 1);
  ui->verticalLayout->addWidget(ui->groupBox_config);

  ui->groupBox_misc = named<QGroupBox>(this, "groupBox_misc");
  auto *misc = new QGridLayout(ui->groupBox_misc);
  QWidget *box = ui->groupBox_misc;
  ui->label_uart = named<QLabel>(box, "label_uart");
  ui->comboBox_uart = named<QComboBox>(box, "comboBox_uart");
  ui->label_baudrate = named<QLabel>(box, "label_baudrate");
  ui->comboBox_baudrate = named<QComboBox>(box, "comboBox_baudrate");
  ui->label_extclk = named<QLabel>(box, "label_extclk");
  ui->comboBox_extclk = named<QComboBox>(box, "comboBox_extclk");
  ui->label_cpu_speed = named<QLabel>(box, "label_cpu_speed");
  ui->comboBox_cpu_speed = named<QComboBox>(box, "comboBox_cpu_speed");
  ui->label_ddr_speed = named<QLabel>(box, "label_ddr_speed");
  ui->lineEdit_ddr_speed = named<QLineEdit>(box, "lineEdit_ddr_speed");
  // The DDR speed follows the CPU-speed entry and takes no typing: shown as
  // plain text on the form's background, without a frame or focus.
  ui->lineEdit_ddr_speed->setReadOnly(true);
  ui->lineEdit_ddr_speed->setFrame(false);
  ui->lineEdit_ddr_speed->setFocusPolicy(Qt::NoFocus);
  ui->lineEdit_ddr_speed->setBackgroundRole(QPalette::Window);
  ui->lineEdit_ddr_speed->setAutoFillBackground(false);
  {
    QPalette palette = ui->lineEdit_ddr_speed->palette();
    palette.setBrush(QPalette::Base, palette.brush(QPalette::Window));
    ui->lineEdit_ddr_speed->setPalette(palette);
  }
  ui->checkBox_force_reset = named<QCheckBox>(box, "checkBox_force_reset");
  ui->checkBox_power_off = named<QCheckBox>(box, "checkBox_power_off");
  ui->checkBox_sync_time = named<QCheckBox>(box, "checkBox_sync_time");
  ui->label_count = named<QLabel>(box, "label_count");
  ui->pushButton_clear_count = named<QPushButton>(box, "pushButton_clear_count");
  int row = 0;
  for (auto pair : {std::make_pair<QWidget *, QWidget *>(ui->label_uart, ui->comboBox_uart),
                    std::make_pair<QWidget *, QWidget *>(ui->label_baudrate, ui->comboBox_baudrate),
                    std::make_pair<QWidget *, QWidget *>(ui->label_extclk, ui->comboBox_extclk),
                    std::make_pair<QWidget *, QWidget *>(ui->label_cpu_speed, ui->comboBox_cpu_speed),
                    std::make_pair<QWidget *, QWidget *>(ui->label_ddr_speed, ui->lineEdit_ddr_speed)}) {
    misc->addWidget(pair.first, row, 0);
    misc->addWidget(pair.second, row, 1, 1, 2);
    ++row;
  }
  misc->addWidget(ui->checkBox_force_reset, row, 0);
  misc->addWidget(ui->checkBox_power_off, row, 1);
  misc->addWidget(ui->checkBox_sync_time, row, 2);
  ++row;
  misc->addWidget(ui->label_count, row, 0, 1, 2);
  misc->addWidget(ui->pushButton_clear_count, row, 2);
  misc->setColumnStretch(1, 1);
  misc->setColumnStretch(2, 1);
  ui->verticalLayout->addWidget(ui->groupBox_misc);
  ui->verticalLayout->addStretch(1);

  QMetaObject::connectSlotsByName(this);
}

void InfoForm::retranslate() {
  ui->groupBox_burn_way->setTitle(tr("Burn Way"));
  ui->label_burn_way->setText(tr("Burn Way"));
  ui->groupBox_config->setTitle(tr("Config"));
  ui->label_platform->setText(tr("Platform"));
  ui->label_board->setText(tr("Board"));
  ui->groupBox_misc->setTitle(tr("Misc"));
  ui->label_uart->setText(tr("UART"));
  ui->label_baudrate->setText(tr("BaudRate"));
  ui->label_extclk->setText(tr("ExtCLK"));
  ui->label_cpu_speed->setText(tr("CPU-Speed"));
  ui->label_ddr_speed->setText(tr("DDR-Speed"));
  ui->checkBox_force_reset->setText(tr("Force Reset"));
  ui->checkBox_power_off->setText(tr("Power Off"));
  ui->checkBox_sync_time->setText(tr("Sync Time"));
  ui->pushButton_clear_count->setText(tr("clear count"));
  if (ui->comboBox_burn_way->count() == 2) {
    ui->comboBox_burn_way->setItemText(0, tr("USB Burn"));
    ui->comboBox_burn_way->setItemText(1, tr("Serial Burn"));
  }
  const QString shown = ui->label_count->text();
  const int colon = shown.indexOf(QLatin1Char(':'));
  if (colon >= 0) ui->label_count->setText(tr("count:") + shown.mid(colon + 1));
}

// ---- Lists

void InfoForm::loadSeries() {
  const QVariant series = m_selection->value(info_keys::kPlatformsGroup, info_keys::kSeries);
  if (absent(series)) return;
  {
    const QSignalBlocker block(ui->comboBox_series);
    ui->comboBox_series->clear();
    ui->comboBox_series->addItems(ini::to_text(series).split(QLatin1Char(',')));
    const QString current = ini::to_text(m_selection->value(info_keys::kPlatformsGroup, info_keys::kSeriesCurrent));
    const int index = current.isEmpty() ? 0 : ui->comboBox_series->findText(current);
    ui->comboBox_series->setCurrentIndex(index >= 0 ? index : 0);
  }
  if (m_cascade) loadPlatforms(true);
}

void InfoForm::loadPlatforms(bool next) {
  QString choice;
  {
    const QSignalBlocker block(ui->comboBox_platform);
    ui->comboBox_platform->clear();
    const bool no_series = absent(m_selection->value(info_keys::kPlatformsGroup, info_keys::kSeries));
    const QString series = ui->comboBox_series->currentText();
    for (int i = 0; i < info_keys::kPlatforms; ++i) {
      const QString key = no_series ? info_keys::platform_key(i) : info_keys::series_platform_key(series, i);
      const QVariant v = m_selection->value(info_keys::kPlatformsGroup, key);
      if (absent(v)) break;
      ui->comboBox_platform->addItem(ini::to_text(v));
    }
    if (next) {
      ui->comboBox_platform->setCurrentIndex(0);
    } else {
      const QVariant stored = m_selection->value(info_keys::kCurrentGroup, info_keys::kPlatform);
      const QStringList fields = ini::to_text(stored).split(QLatin1Char(','));
      if (absent(stored) || fields.size() < 2) return;
      choice = fields.at(1);
      const int index = ui->comboBox_platform->findText(choice);
      if (index >= 0) ui->comboBox_platform->setCurrentIndex(index);
    }
  }
  if (m_cascade) loadBoards(true);
}

void InfoForm::loadBoards(bool next) {
  m_config_path = get_config_path();
  const QString platform = ui->comboBox_platform->currentText();
  // An empty platform names no folder (it would list "configs" itself).
  if (!is_plain_name(platform)) return;
  const QDir dir(QStringLiteral("%1/configs/%2").arg(m_config_path, platform));
  if (!dir.exists()) return;
  QString board;
  {
    const QSignalBlocker block(ui->comboBox_board);
    ui->comboBox_board->clear();
    const QFileInfoList files = dir.entryInfoList(QDir::Files, QDir::Name);
    for (const QFileInfo &f : files)
      if (f.suffix() == QLatin1String("cfg")) ui->comboBox_board->addItem(f.fileName());
    if (!next) {
      const QVariant stored = m_selection->value(info_keys::kCurrentGroup, info_keys::kBoard);
      if (absent(stored)) return;
      const int index = ui->comboBox_board->findText(ini::to_text(stored));
      if (index >= 0) ui->comboBox_board->setCurrentIndex(index);
    }
    board = ui->comboBox_board->currentText();
  }
  // Reached from a change of the platform (or of its series).
  if (m_cascade) openBoard(board, tr("Platform"));
}

void InfoForm::openBoard(const QString &board, const QString &asking) {
  m_config_path = get_config_path();
  const QString platform = ui->comboBox_platform->currentText();
  if (!is_plain_name(platform) || !is_plain_name(board)) {
    showOpenBoard();
    return;
  }
  const QString board_path = QStringLiteral("%1/configs/%2/%3").arg(m_config_path, platform, board);
  const QString firmware_path = QStringLiteral("%1/firmwares/%2/config.cfg").arg(m_config_path, platform);
  // Both files are read and checked first, and bound only when both open,
  // so that one that is missing or cannot be read leaves the board that is
  // open as it was, in the lists too, and the board file and the firmware
  // configuration stay those of one platform.
  const auto read_both = [&](INIArgument::OpenReading *board_file, INIArgument::OpenReading *firmware) {
    *board_file = m_board->readForOpen(board_path);
    *firmware = m_firmware->readForOpen(firmware_path);
    const QString refusal = board_file->refusal().isEmpty() ? firmware->refusal() : board_file->refusal();
    if (refusal.isEmpty()) return true;
    editor_prompts().warning(this, tr("Error"), refusal);
    showOpenBoard();
    return false;
  };
  INIArgument::OpenReading board_file, firmware;
  if (!read_both(&board_file, &firmware)) return;
  // Every page is loaded again from the files of the other board; the
  // files may change while the question is shown, so they are read again
  // after it.
  if (hasEditsToDrop()) {
    if (editor_prompts().question(this, asking, tr("Discard the changes that are not saved?"),
                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes) {
      showOpenBoard();
      return;
    }
    if (!read_both(&board_file, &firmware)) return;
  }
  m_firmware->bindRead(firmware);
  m_board->bindRead(board_file);
  reload_global_config_dialog();
  // After the reload, which starts the page afresh from the files.
  m_chosen = true;
}

bool InfoForm::hasEditsToDrop() {
  // The selection is this page's choice: it is what is being changed.
  const auto selection = [this](const KeyChange &c) {
    return c.ini == m_selection && ((c.group.compare(info_keys::kPlatformsGroup, Qt::CaseInsensitive) == 0 &&
                                     c.key.compare(info_keys::kSeriesCurrent, Qt::CaseInsensitive) == 0) ||
                                    (c.group.compare(info_keys::kCurrentGroup, Qt::CaseInsensitive) == 0 &&
                                     (c.key.compare(info_keys::kPlatform, Qt::CaseInsensitive) == 0 ||
                                      c.key.compare(info_keys::kBoard, Qt::CaseInsensitive) == 0)));
  };
  if (config_dialog != nullptr) return config_dialog->hasUnsavedEdits(selection);
  const QList<KeyChange> changes = m_tracker.changes();
  return std::any_of(changes.begin(), changes.end(), [&](const KeyChange &c) { return !selection(c); });
}

void InfoForm::showOpenBoard() {
  const bool cascade = m_cascade;
  m_cascade = false;
  if (ui->comboBox_series->count() > 0) {
    const QSignalBlocker block(ui->comboBox_series);
    const int s = ui->comboBox_series->findText(m_open_series);
    if (s >= 0) ui->comboBox_series->setCurrentIndex(s);
  }
  loadPlatforms(true);
  {
    const QSignalBlocker block(ui->comboBox_platform);
    const int p = ui->comboBox_platform->findText(m_open_platform);
    if (p >= 0) ui->comboBox_platform->setCurrentIndex(p);
  }
  loadBoards(true);
  {
    // With no board open the list shows none.
    const QSignalBlocker block(ui->comboBox_board);
    const int b = ui->comboBox_board->findText(m_open_board);
    if (b >= 0 || m_open_board.isEmpty()) ui->comboBox_board->setCurrentIndex(b);
  }
  m_cascade = cascade;
}

// ---- Settings

void InfoForm::loadSettings() {
  {
    const QSignalBlocker b1(ui->comboBox_uart);
    const QSignalBlocker b2(ui->comboBox_baudrate);
    const QSignalBlocker b3(ui->comboBox_extclk);
    const QSignalBlocker b4(ui->comboBox_cpu_speed);
    ui->comboBox_uart->clear();
    ui->comboBox_baudrate->clear();
    ui->comboBox_extclk->clear();

    const int rates = ini::to_int(m_firmware->value(info_keys::kBaudRateGroup, info_keys::kListCount));
    for (int i = 0; i < rates; ++i)
      ui->comboBox_baudrate->addItem(
          ini::to_text(m_firmware->value(info_keys::kBaudRateGroup, info_keys::baud_rate_key(i))));

    const int uarts = ini::to_int(m_firmware->value(info_keys::kUartGroup, info_keys::kListCount));
    for (int i = 0; i < uarts; ++i) {
      const QVariant entry = m_firmware->value(info_keys::kUartGroup, info_keys::uart_entry_key(i));
      if (absent(entry)) break;
      ui->comboBox_uart->addItem(ini::to_text(entry).section(QLatin1Char(','), 0, 0));
    }

    for (int i = 0; i < ini::to_int(m_firmware->value(info_keys::kExtClkGroup, info_keys::kListCount)); ++i)
      ui->comboBox_extclk->addItem(ini::to_text(m_firmware->value(info_keys::kExtClkGroup, info_keys::ext_clk_key(i))));

    ui->comboBox_cpu_speed->clear();
    for (int i = 0; i < info_keys::kFreqLimits; ++i) {
      const QVariant entry = m_firmware->value(info_keys::kFreqLimitGroup, info_keys::freq_limit_key(i));
      if (absent(entry)) break;
      ui->comboBox_cpu_speed->addItem(ini::to_text(entry).section(QLatin1Char(','), 0, 0));
    }

    // An index beyond a list selects nothing, and a baud rate or clock the
    // list does not hold is shown marked as such: the page never shows
    // another entry than the one the board block is built from. An absent
    // baud rate or clock goes into the block as -1, which no entry is.
    const int uart = ini::to_int(m_tracker.read(m_board, info_keys::kGroup, info_keys::kUartGpio));
    ui->comboBox_uart->setCurrentIndex(uart >= 0 && uart < ui->comboBox_uart->count() ? uart : -1);
    select_stored_text(ui->comboBox_baudrate, m_tracker.read(m_board, info_keys::kGroup, info_keys::kBaudRate));
    select_stored_text(ui->comboBox_extclk, m_tracker.read(m_board, info_keys::kGroup, info_keys::kExtal));
    const int cpu = ini::to_int(m_tracker.read(m_board, info_keys::kGroup, info_keys::kFreqLimitIndex));
    ui->comboBox_cpu_speed->setCurrentIndex(cpu >= 0 && cpu < ui->comboBox_cpu_speed->count() ? cpu : -1);

    const QStringList fields =
        ini::to_text(m_firmware->value(info_keys::kFreqLimitGroup, info_keys::freq_limit_key(cpu)))
            .split(QLatin1Char(','));
    ui->lineEdit_ddr_speed->setText(fields.size() >= 2 ? fields.at(1) : QString());
  }

  // The finishing steps, read as the burn reads them (absent keys read as
  // on). Force reset and power off exclude each other; a board file that
  // has both on shows both on, as the burn uses them, until the operator
  // unticks one.
  ui->checkBox_force_reset->setChecked(
      ini::to_bool(m_tracker.read(m_board, info_keys::kGroup, info_keys::kForceReset)));
  ui->checkBox_power_off->setChecked(ini::to_bool(m_tracker.read(m_board, info_keys::kGroup, info_keys::kPowerOff)));
  enableFinishingSteps();
  ui->checkBox_sync_time->setChecked(ini::to_bool(m_tracker.read(m_board, info_keys::kGroup, info_keys::kSyncTime)));

  auto counter = [this](QLatin1String key) {
    const QVariant v = m_tracker.read(m_board, info_keys::kGroup, key);
    return absent(v) ? QStringLiteral("0") : QString::number(ini::to_int(v));
  };
  m_clear_count = false;
  showCount(counter(info_keys::kComplete), counter(info_keys::kCount));
}

void InfoForm::showCount(const QString &complete, const QString &count) {
  ui->label_count->setText(tr("count:") + QStringLiteral("%1/%2").arg(complete, count));
}

void InfoForm::loadBurnWay() {
  const QSignalBlocker block(ui->comboBox_burn_way);
  ui->comboBox_burn_way->clear();
  ui->comboBox_burn_way->addItem(tr("USB Burn"));
  ui->comboBox_burn_way->addItem(tr("Serial Burn"));
  ui->comboBox_burn_way->setEnabled(false);
  const int way = ini::to_int(m_tracker.read(m_selection, info_keys::kCurrentGroup, info_keys::kBurnWay));
  ui->comboBox_burn_way->setCurrentIndex(way >= 0 && way < 2 ? way : -1);
}

void InfoForm::reload() {
  // A load from the files drops a choice that was not saved; the board
  // chosen, when it stays open, is chosen again by openBoard().
  m_chosen = false;
  const QString shown = QStringLiteral("%1/configs/%2/%3")
                            .arg(m_config_path, ui->comboBox_platform->currentText(), ui->comboBox_board->currentText());
  loadPage(m_board->fileName() != shown);
}

void InfoForm::loadPage(bool lists) {
  m_tracker.beginLoad();
  // While the load refused the selected board no board file is open: the
  // lists offer the boards, none of them shown as open (so that choosing
  // any opens it), and the board's settings take no edit.
  const bool board_open = !m_board->fileName().isEmpty();
  if (lists) {
    m_cascade = false;
    loadSeries();
    loadPlatforms(false);
    loadBoards(false);
    if (!board_open) {
      const QSignalBlocker block(ui->comboBox_board);
      ui->comboBox_board->setCurrentIndex(-1);
    }
    m_cascade = true;
  }
  ui->groupBox_misc->setEnabled(board_open);
  // The selection as stored: a board chosen in the lists is written at the
  // next save although the page was reloaded for it meanwhile (see
  // declare()).
  m_tracker.read(m_selection, info_keys::kPlatformsGroup, info_keys::kSeriesCurrent);
  m_tracker.read(m_selection, info_keys::kCurrentGroup, info_keys::kPlatform);
  m_tracker.read(m_selection, info_keys::kCurrentGroup, info_keys::kBoard);
  loadSettings();
  loadBurnWay();
  rememberOpenBoard();
  m_tracker.endLoad();
}

// ---- Save

QMap<QString, QString> InfoForm::shownValues() const {
  QMap<QString, QString> v;
  if (ui->comboBox_series->count() > 0) v.insert(kSeriesKey, ui->comboBox_series->currentText());
  v.insert(kPlatformKey,
           QStringLiteral("%1,%2").arg(ui->comboBox_platform->currentIndex()).arg(ui->comboBox_platform->currentText()));
  v.insert(kBoardKey, ui->comboBox_board->currentText());
  v.insert(kBurnWayKey, QString::number(ui->comboBox_burn_way->currentIndex()));
  v.insert(info_keys::kForceReset, ui->checkBox_force_reset->isChecked() ? "1" : "0");
  v.insert(info_keys::kPowerOff, ui->checkBox_power_off->isChecked() ? "1" : "0");
  // The CPU speed entry gives three keys; they are written together.
  v.insert(info_keys::kFreqLimitIndex, QString::number(ui->comboBox_cpu_speed->currentIndex()));
  v.insert(info_keys::kSyncTime, ui->checkBox_sync_time->isChecked() ? "1" : "0");
  v.insert(info_keys::kUartGpio, QString::number(ui->comboBox_uart->currentIndex()));
  v.insert(info_keys::kBaudRate, selected_value(ui->comboBox_baudrate));
  v.insert(info_keys::kExtal, selected_value(ui->comboBox_extclk));
  return v;
}

void InfoForm::rememberOpenBoard() {
  m_open_series = ui->comboBox_series->currentText();
  m_open_platform = ui->comboBox_platform->currentText();
  m_open_board = ui->comboBox_board->currentText();
}

bool InfoForm::check() {
  // The selection is written only for a board chosen in the lists and by
  // Save As, which selects its copy with the platform the lists show. A
  // save of the open board's edits leaves the selection as it is stored,
  // also on a station whose lists name no platform (the core needs no
  // [platforms]).
  const bool save_as = config_dialog != nullptr && config_dialog->savingAs();
  if (!m_chosen && !save_as) return true;
  const QString platform = ui->comboBox_platform->currentText();
  const QString board = ui->comboBox_board->currentText();
  const QString shown = QStringLiteral("%1/configs/%2/%3").arg(m_config_path, platform, board);
  if (save_as && QDir::cleanPath(shown) != QDir::cleanPath(m_board->fileName())) {
    editor_prompts().warning(
        this, tr("Save Config"),
        tr("Save As selects its copy with the platform the INFO page shows, and the page does not show the open "
           "board (%1). List its platform in %2 under [platforms] (dir<N>=<platform>, or <series>series<N>="
           "<platform> with series), then open the editor again.")
            .arg(m_board->fileName(), m_selection->fileName()));
    return false;
  }
  if (!is_plain_name(platform) || !is_plain_name(board)) {
    editor_prompts().warning(this, tr("Save"), tr("Choose a platform and a board before saving."));
    return false;
  }
  return true;
}

void InfoForm::declare(ChangeTracker &t) {
  const QMap<QString, QString> now = shownValues();
  // The selection file: only a choice the user made is written, each key
  // when it differs from what the file holds. The lists may show another
  // board than the stored selection names without a choice: the one that
  // stayed open when the selection named a board that cannot be opened.
  // Save As selects its copy (the dialog writes its name) in the platform
  // the lists show.
  const bool save_as = config_dialog != nullptr && config_dialog->savingAs();
  if (m_chosen || save_as) {
    if (now.contains(kSeriesKey))
      t.choice(m_selection, info_keys::kPlatformsGroup, info_keys::kSeriesCurrent, now.value(kSeriesKey));
    t.choice(m_selection, info_keys::kCurrentGroup, info_keys::kPlatform, now.value(kPlatformKey));
    if (!save_as) t.choice(m_selection, info_keys::kCurrentGroup, info_keys::kBoard, now.value(kBoardKey));
  }
  // The burn way is shown, never chosen here: written only when it changed.
  t.text(m_selection, info_keys::kCurrentGroup, info_keys::kBurnWay, now.value(kBurnWayKey));

  // The board file's [info] group. Force reset and power off exclude each
  // other and are written together; so are the CPU speed's three keys.
  t.beginTogether();
  for (QLatin1String key : {info_keys::kForceReset, info_keys::kPowerOff})
    t.text(m_board, info_keys::kGroup, key, now.value(key));
  t.endTogether();
  t.beginTogether();
  t.text(m_board, info_keys::kGroup, info_keys::kFreqLimitIndex, now.value(info_keys::kFreqLimitIndex));
  t.text(m_board, info_keys::kGroup, info_keys::kCpuFreq, ui->comboBox_cpu_speed->currentText());
  t.text(m_board, info_keys::kGroup, info_keys::kDdrFreq, ui->lineEdit_ddr_speed->text());
  t.endTogether();
  for (QLatin1String key : {info_keys::kSyncTime, info_keys::kUartGpio, info_keys::kBaudRate, info_keys::kExtal})
    t.text(m_board, info_keys::kGroup, key, now.value(key));

  // The burn counters belong to the core: written only after "clear count".
  if (m_clear_count)
    for (QLatin1String key : {info_keys::kComplete, info_keys::kCount})
      t.text(m_board, info_keys::kGroup, key, QStringLiteral("0"));
}

// ---- Slots

void InfoForm::on_comboBox_series_currentTextChanged(const QString &) { loadPlatforms(true); }

void InfoForm::on_comboBox_platform_currentTextChanged(const QString &) { loadBoards(true); }

void InfoForm::on_comboBox_board_currentTextChanged(const QString &text) { openBoard(text, tr("Board")); }

void InfoForm::on_comboBox_cpu_speed_currentIndexChanged(int index) {
  if (index < 0) return;
  const QString entry = ini::to_text(m_firmware->value(info_keys::kFreqLimitGroup, info_keys::freq_limit_key(index)));
  const QStringList fields = entry.split(QLatin1Char(','));
  if (!entry.isEmpty() && fields.size() >= 2) ui->lineEdit_ddr_speed->setText(fields.at(1));
}

void InfoForm::on_checkBox_force_reset_clicked(bool checked) {
  if (checked) ui->checkBox_power_off->setChecked(false);
  enableFinishingSteps();
}

void InfoForm::on_checkBox_power_off_clicked(bool checked) {
  if (checked) ui->checkBox_force_reset->setChecked(false);
  enableFinishingSteps();
}

void InfoForm::enableFinishingSteps() {
  // One box ticked disables the other; both ticked (as a board file can
  // have them) leaves both free, so that either can be unticked.
  const bool force_reset = ui->checkBox_force_reset->isChecked();
  const bool power_off = ui->checkBox_power_off->isChecked();
  ui->checkBox_power_off->setEnabled(!force_reset || power_off);
  ui->checkBox_force_reset->setEnabled(!power_off || force_reset);
}

void InfoForm::on_pushButton_clear_count_clicked() {
  // Takes effect at the next save, like every other edit.
  m_clear_count = true;
  showCount(QStringLiteral("0"), QStringLiteral("0"));
}

void InfoForm::setLocked(bool locked) {
  m_locked = locked;
  for (QWidget *w : std::initializer_list<QWidget *>{ui->comboBox_series, ui->comboBox_platform, ui->comboBox_board,
                                                      ui->comboBox_uart, ui->comboBox_baudrate, ui->comboBox_extclk,
                                                      ui->comboBox_cpu_speed, ui->checkBox_sync_time})
    w->setEnabled(!locked);
}

bool InfoForm::listsAPlatform() const {
  if (ui->comboBox_platform->count() > 0) return true;
  // Another series may list platforms where the one shown lists none.
  for (int i = 0; i < ui->comboBox_series->count(); ++i)
    if (!absent(m_selection->value(info_keys::kPlatformsGroup,
                                   info_keys::series_platform_key(ui->comboBox_series->itemText(i), 0))))
      return true;
  return false;
}

QString InfoForm::howToOpenABoard() const {
  // A locked selection keeps the station on the board it names: the lists
  // stay locked also while that board does not open.
  const bool listed = listsAPlatform();
  if (!m_locked && listed) return QString();
  const QString file = m_selection->fileName();
  QStringList what;
  if (m_locked)
    what << tr("The selection is locked ([current] lock=1 in %1), so the INFO page chooses no other board.").arg(file);
  if (!listed)
    what << (ui->comboBox_series->count() > 0
                 ? tr("%1 lists no platform of its series for the INFO page to choose ([platforms] "
                      "<series>series0=<platform>, <series>series1=...).")
                       .arg(file)
                 : tr("%1 lists no platform for the INFO page to choose ([platforms] dir0=<platform>, dir1=...).")
                       .arg(file));
  if (m_locked && !listed)
    what << tr("Mend what was refused, or unlock the selection and list the platforms there, then open the "
               "editor again.");
  else if (m_locked)
    what << tr("Mend what was refused, or unlock the selection there (lock=0), then open the editor again.");
  else
    what << tr("Mend what was refused, or list the platforms there, then open the editor again.");
  return what.join(QLatin1Char(' '));
}
