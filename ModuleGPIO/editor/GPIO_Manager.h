#pragma once

#include <QMap>
#include <QObject>
#include <QStringList>
#include <QVariant>

#include "ChangeTracker.h"
#include "ModuleGPIO.h"

class GPIOForm;
class INIArgument;
class QComboBox;
class QTableWidget;

// Drives the GPIO device table: fills it from the firmware configuration's
// device entries and the board file's device selection list, and keeps the
// user's Add, Mod and Del of device entries in the page until a save. The
// page's change tracker holds every entry it read or changed with what the
// page shows for it (a deleted entry: absent) and the selection list, so a
// save writes only the entries and the list that were changed.
class GPIO_Manager : public QObject {
  Q_OBJECT
 public:
  static constexpr int kMaxDevices = 10;
  static constexpr int kMaxConfigs = 100;
  static constexpr int kMaxEntries = ModuleGPIO::kMaxEntries;

  GPIO_Manager(GPIOForm *form, QTableWidget *table, INIArgument *firmware, INIArgument *board);

  // Reads the selection list and the device entries again, dropping the
  // entry changes, then refills the table.
  void load();
  // Refills the table from the device entries (changes included), keeping
  // the selections made in the table.
  void reload();
  ChangeTracker *tracker() { return &m_tracker; }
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
  // The entry's text as the page shows it, or int -1 when absent. An entry
  // the page has not read yet is read through the tracker.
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
  // The selection list a save writes, and the table's state it stands for.
  QString configText() const;
  QString configState() const;
  // The page's keys: the device entries and the selection list.
  void declare(ChangeTracker &t);

  GPIOForm *m_form;
  QTableWidget *m_table;
  INIArgument *m_firmware;
  INIArgument *m_board;
  int m_count = 0;
  // The selection list's items as loaded and the rows they gave: a row left
  // as it was keeps its item, also one the table cannot show.
  QStringList m_loadedItems;
  RowState m_loaded[kMaxDevices];
  RowState m_state[kMaxDevices];
  // Every device entry read or changed: its text as the page shows it.
  QMap<QString, StoredText> m_entries;
  ChangeTracker m_tracker;
};
