#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

class ChangeTracker;
class INIArgument;
class NandForm;
class QTableWidget;

// The MTD partition table of the NAND page and its board-file values:
//   mtd_partition  name,offset,size,mode,sub-list; per partition (mode
//                  MTD_RAW or MTD_UBI; the sub-list name/offset/size| per
//                  sub-partition)
//   mtd_PartNum    number of partitions
// A sub-partition row names its parent in the Parent column ("None" for a
// partition). The keys are read through the page's change tracker and
// declared to it: they are written only when the table changed.
class MTD_Nand_Manager : public QObject {
  Q_OBJECT
 public:
  MTD_Nand_Manager(NandForm *form, QTableWidget *table, INIArgument *board, ChangeTracker *tracker,
                   QObject *parent = nullptr);

  // Fills the table from the board file, reading through the tracker.
  void reload();
  // Declares the two keys: what the table shows and what a save writes.
  void declare(ChangeTracker &t) const;
  void add_partition();
  void update_partition();
  void delete_partition();
  void up_partition();
  void down_partition();
  // Limits of the board's record and unique partition names, when the
  // table's keys are among `changed` (the keys a save writes), and the
  // placement of the partitions on a NAND of `total_mb` MB (0: no end to
  // check against) when they or the total size changed; shows the problems
  // and answers false.
  bool check(const QSet<QString> &changed, qint64 total_mb);

  // The value of mtd_partition the table gives, and its partition count.
  QString value(int *count) const;

 private:
  QStringList primary_names() const;
  bool is_partition(int row) const;

  NandForm *m_form;
  QTableWidget *m_table;
  INIArgument *m_board;
  ChangeTracker *m_tracker;
  // Every cell of the table: a row the value leaves out is an edit too.
  QString rows() const;
};
