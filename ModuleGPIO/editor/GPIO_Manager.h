#pragma once

#include <QMap>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QVariant>

class GPIOForm;
class INIArgument;
class QComboBox;
class QTableWidget;

// Drives the GPIO device table: fills it from the firmware configuration's
// device entries and the board file's device selection list, and keeps the
// user's Add, Mod and Del of device entries pending until save, which writes
// them to the firmware configuration together with the selection list.
class GPIO_Manager : public QObject {
  Q_OBJECT
 public:
  static constexpr int kMaxDevices = 10;
  static constexpr int kMaxConfigs = 100;
  static constexpr int kMaxEntries = 100;

  GPIO_Manager(GPIOForm *form, QTableWidget *table, INIArgument *firmware, INIArgument *board);

  // Reads the selection list from the board file again and drops the
  // pending entry changes, then refills the table.
  void load();
  // Refills the table from the device entries (pending changes included),
  // keeping the selections made in the table.
  void reload();
  // Writes the pending entry changes and, when a selection changed, the
  // selection list. Both stay pending: when a later page fails, the files
  // are put back, and the next save writes them again.
  bool save();
  void addDevice();
  void modifyEntry();
  void removeEntry();

  // The number of table rows up to the last device shown.
  int deviceCount() const { return m_count; }
  void retranslate();

 private:
  struct RowState {
    bool checked = false;
    int index = -1;  // configuration chosen in the list, -1 for none
    bool operator==(const RowState &o) const { return checked == o.checked && index == o.index; }
    bool operator!=(const RowState &o) const { return !(*this == o); }
  };

  static QString entryKey(int d, int c, int k);
  // The entry's text as the next save leaves it, or int -1 when absent.
  QVariant entry(int d, int c, int k);
  void setEntry(int d, int c, int k, const QString &text);
  void removeKey(int d, int c, int k);
  // The configuration number chosen in a row's list, -1 for none.
  static int chosenConfig(const QComboBox *list);
  // The configuration that Mod and Del act on: the chosen one, else the
  // row's first.
  static int actedConfig(const QComboBox *list);
  // True when device d has a row: a configuration with its first entry.
  bool hasRow(int d) const;
  // Stores the states of the table's rows.
  void syncFromTable();
  void fill();

  GPIOForm *m_form;
  QTableWidget *m_table;
  INIArgument *m_firmware;
  INIArgument *m_board;
  int m_count = 0;
  int m_loadedCount = 0;
  QStringList m_loadedItems;  // the selection list's items as stored
  RowState m_loaded[kMaxDevices];
  RowState m_state[kMaxDevices];
  QMap<QString, QString> m_pendingSet;
  QSet<QString> m_pendingRemove;
};
