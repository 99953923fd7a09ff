#pragma once

#include <QMap>
#include <QString>
#include <QWidget>

#include "ChangeTracker.h"

class INIArgument;
class ModuleInfo;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

// The board-info page: chooses the series, platform and board being
// configured, edits the board file's [info] group (console UART, baud rate,
// external clock, CPU and DDR speed, the finishing steps) and shows the burn
// way and the burn counters.
//
// Nothing is written before a save, and then only what the change tracker
// finds changed: a widget the user left as it was loaded writes nothing, so
// a value the form cannot show keeps its stored text and an absent key stays
// absent. The station's selection of series, platform and board is written
// only when the user chose it in the lists (or by Save As). The burn
// counters are written only after "clear count".
class InfoForm : public QWidget {
  Q_OBJECT
 public:
  explicit InfoForm(ModuleInfo *module, QWidget *parent = nullptr);
  ~InfoForm() override;

  // Refuses a save that would write a selection the lists do not hold: a
  // choice without a platform and a board, or Save As while the lists do
  // not show the open board. The dialog writes the keys the tracker finds
  // changed.
  bool check();
  ChangeTracker *changeTracker() { return &m_tracker; }
  void reload();
  void setLocked(bool locked);
  void retranslate();
  // While no board is open: what opens one when the lists cannot choose it
  // (the selection is locked, or the selection file lists no platform);
  // empty when they can.
  QString howToOpenABoard() const;

  void loadSeries();
  void loadPlatforms(bool next);
  void loadBoards(bool next);
  void loadSettings();
  void loadBurnWay();

 private slots:
  void on_comboBox_series_currentTextChanged(const QString &text);
  void on_comboBox_platform_currentTextChanged(const QString &text);
  void on_comboBox_board_currentTextChanged(const QString &text);
  void on_comboBox_cpu_speed_currentIndexChanged(int index);
  void on_checkBox_force_reset_clicked(bool checked);
  void on_checkBox_power_off_clicked(bool checked);
  void on_pushButton_clear_count_clicked();

 private:
  struct Ui;

  void setupUi();
  // Shows the open board's values; with `lists`, first fills the series,
  // platform and board lists again without acting on their changes.
  void loadPage(bool lists);
  // Opens the chosen board file and the platform's firmware configuration
  // and reloads the dialog; a file that is missing or cannot be read is
  // reported and the board that was open stays open, in the lists too (none,
  // while the station's load refused the selected board: then the page is
  // where a board that opens is chosen, and the dialog's other pages come
  // with it).
  // When a page holds edits that are not saved, asks first, in a box titled
  // `asking` (the list that was changed); No keeps the open board and every
  // edit.
  void openBoard(const QString &board, const QString &asking);
  // True when a page of the dialog shows an edit that opening another board
  // would drop (this page's own choice of series, platform and board aside).
  bool hasEditsToDrop();
  // True when the lists offer a platform: the one shown, or another series.
  bool listsAPlatform() const;
  // Brings the three lists back to the board that is open.
  void showOpenBoard();
  void showCount(const QString &complete, const QString &count);
  // Enables force reset and power off as their states allow.
  void enableFinishingSteps();
  // The values the widgets show, by the key they are saved to.
  QMap<QString, QString> shownValues() const;
  void rememberOpenBoard();
  // The page's keys: what the widgets show and the texts a save writes.
  void declare(ChangeTracker &t);

  Ui *ui;
  INIArgument *m_selection;
  INIArgument *m_board;
  INIArgument *m_firmware;
  QString m_config_path;
  bool m_cascade = false;
  ChangeTracker m_tracker;
  // "clear count" was pressed since the board was loaded.
  bool m_clear_count = false;
  // The user chose the board that is open in the lists since the page was
  // last loaded from the files.
  bool m_chosen = false;
  // The series, platform and board of the board file that is open.
  QString m_open_series;
  QString m_open_platform;
  QString m_open_board;
  // The selection is locked ([current] lock=1): the lists choose nothing.
  bool m_locked = false;
};
