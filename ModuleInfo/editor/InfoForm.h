#pragma once

#include <QMap>
#include <QString>
#include <QWidget>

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
// Nothing is written before save(). A widget the user left as it was loaded
// writes nothing at save, so a value the form cannot show keeps its stored
// text and an absent key stays absent.
class InfoForm : public QWidget {
  Q_OBJECT
 public:
  explicit InfoForm(ModuleInfo *module, QWidget *parent = nullptr);
  ~InfoForm() override;

  // Refuses a save without a platform and a board to save.
  bool check();
  bool save();
  void reload();
  void setLocked(bool locked);
  void retranslate();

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
  // and reloads the dialog; a missing file is reported and the board that
  // was open stays open.
  void openBoard(const QString &board);
  // Brings the three lists back to the board that is open.
  void showOpenBoard();
  void showCount(const QString &complete, const QString &count);
  // Enables force reset and power off as their states allow.
  void enableFinishingSteps();
  // The values the widgets show, by the key they are saved to.
  QMap<QString, QString> shownValues() const;
  void rememberShownValues();

  Ui *ui;
  ModuleInfo *m_module;
  INIArgument *m_selection;
  INIArgument *m_board;
  INIArgument *m_firmware;
  QString m_config_path;
  bool m_cascade = false;
  // What the widgets showed when the files were loaded.
  QMap<QString, QString> m_loaded;
  // "clear count" was pressed since the board was loaded.
  bool m_clear_count = false;
  // The series, platform and board of the board file that is open.
  QString m_open_series;
  QString m_open_platform;
  QString m_open_board;
};
