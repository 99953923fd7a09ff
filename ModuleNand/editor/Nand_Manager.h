#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

class ChangeTracker;
class INIArgument;
class NandForm;
class QComboBox;
class QLabel;
class QTableWidget;

// The zone-manager partition table with its erase list and partition map,
// the total size and the pin table of the NAND page; all state lives in the
// page's widgets until a save writes it to the board file's [nand] group:
//   partition        name,offset,size,mode,cache,sub-list; per partition
//                    (the sub-list: name/offset/size| per sub-partition)
//   partNum          number of partitions
//   erase_partition  "1" (erase) or "0" per partition, each followed by ";"
//   pin, pinNum      the pin rows and the number of ready/busy pins
//   NandTotalSize    the total size chosen for the map, MB
// Each erase flag belongs to its partition row (not to its name), so it
// follows the row through moves, renames and duplicate names. The keys are
// read through the page's change tracker and declared to it: a save writes
// only the keys whose text the edits changed.
class Nand_Manager : public QObject {
  Q_OBJECT
 public:
  Nand_Manager(NandForm *form, QTableWidget *partition, QTableWidget *pin, QTableWidget *paint, QTableWidget *erase,
               QComboBox *total_size, INIArgument *board, QLabel *erase_prompt, ChangeTracker *tracker,
               QObject *parent = nullptr);

  // Fills the tables from the board file, reading through the tracker.
  void reload(int erase_mode);
  // Declares the keys of the tables: what they show and what a save writes.
  void declare(ChangeTracker &t) const;
  void add_partition();
  void update_partition();
  void up_partition();
  void down_partition();
  void delete_partition();
  void paint_partitions();
  void set_erase_mode(int mode);
  void add_pin();
  void edit_pin();
  void delete_pin();
  // The limits of the board's record, for the tables whose keys are among
  // `changed` (the keys a save writes), and the placement of the partitions
  // on the chip when they or the total size changed; shows the problems and
  // answers false.
  bool check(const QSet<QString> &changed);
  // The NAND's size in MB the board file will hold after a save that writes
  // `changed`: the chosen total size when it changed, else the stored one;
  // 0 when there is none (no end to check against, as in the burn).
  qint64 total_size_mb(const QSet<QString> &changed) const;

  // The values a save would write, by key.
  QMap<QString, QString> texts() const;

 private:
  void load_partitions(int erase_mode);
  void load_pins();
  void load_total_size();
  void rebuild_erase_list();
  void add_partition_row(const QStringList &fields);
  int append_row();
  bool is_partition(int row) const;
  // The first partition row named `name`: the one its sub-partitions join.
  int owner_of(const QString &name) const;
  int selected_row(QTableWidget *table) const;
  QString partition_value(int *count) const;
  QString erase_value() const;
  QString pin_value(int *count) const;

  NandForm *m_form;
  QTableWidget *m_partition, *m_pin, *m_paint, *m_erase;
  QComboBox *m_total_size;
  INIArgument *m_board;
  QLabel *m_erase_prompt;
  ChangeTracker *m_tracker;
  int m_next_id = 1;
  // Every cell of the partition table: a row the value leaves out (a
  // sub-partition without its parent) is an edit too.
  QString partition_rows() const;
};
