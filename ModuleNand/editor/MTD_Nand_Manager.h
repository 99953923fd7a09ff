#pragma once

#include <QList>
#include <QObject>
#include <QStringList>
#include <QString>

class INIArgument;
class NandForm;
class QTableWidget;

// The MTD partition table of the NAND page and its board-file values:
//   mtd_partition  name,offset,size,mode,sub-list; per partition (mode
//                  MTD_RAW or MTD_UBI; the sub-list name/offset/size| per
//                  sub-partition)
//   mtd_PartNum    number of partitions
// A sub-partition row names its parent in the Parent column ("None" for a
// partition). The values are written only when the table changed.
class MTD_Nand_Manager : public QObject {
  Q_OBJECT
 public:
  MTD_Nand_Manager(NandForm *form, QTableWidget *table, INIArgument *board, QObject *parent = nullptr);

  void reload();
  void add_partition();
  void update_partition();
  void delete_partition();
  void up_partition();
  void down_partition();
  // Limits of the board's record and unique partition names, when the
  // table changed; shows the first problem and answers false.
  bool check();
  bool save();

  // The value of mtd_partition the table gives, and its partition count.
  QString value(int *count) const;

 private:
  QStringList primary_names() const;
  bool is_partition(int row) const;

  NandForm *m_form;
  QTableWidget *m_table;
  INIArgument *m_board;
  QList<QStringList> rows() const;

  QString m_loaded;
  QList<QStringList> m_loaded_rows;
};
