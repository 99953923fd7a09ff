#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QWidget>

#include "ChangeTracker.h"
#include "INIArgument.h"

class ModuleNand;
class MTD_Nand_Manager;
class Nand_Manager;
class QComboBox;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTableView;
class QTableWidget;
class RecordFilterModel;
class RecordTableModel;

// The settings page of the "nand" module: the NAND chip database
// "configs/nandinfo.cfg", the zone-manager partitions with their erase list
// and map, the erase modes, the MTD partitions and the NAND pins of the
// board file's [nand] group.
//
// The page reads every key it shows through its change tracker and declares
// them there; the configuration dialog writes the ones that changed (a key
// whose widget still shows what was loaded keeps its text, absent keys stay
// absent). The chip database is a list of keys like the others: row r is
// [key<r>] value, [nand] count is the number of rows, and the entries the
// rows no longer reach are removed. When the table changed, each of those
// keys whose text differs from the stored one is written, and nothing else,
// so an entry that another program changed meanwhile is kept unless the
// page changed it too. The chip table holds every stored chip; a search
// only hides rows. The table is a view over a model of the chip records
// (one text per chip, split into cells only for the rows shown), so a
// database of any size is read once; the search hides rows through a
// filter between the two.
class NandForm : public QWidget {
  Q_OBJECT
 public:
  explicit NandForm(ModuleNand *module, QWidget *parent = nullptr);
  ~NandForm() override;

  void reload();
  // Refuses a save that would write rows or chips the burn cannot read;
  // the dialog writes the changed keys.
  bool check();
  ChangeTracker *changeTracker() { return &m_tracker; }
  void retranslate_ui();
  Nand_Manager *manager() const { return m_manager; }
  MTD_Nand_Manager *mtd_manager() const { return m_mtd_manager; }
  // The chip records the chip table shows, every one, also those a search
  // hides.
  const RecordTableModel *chips() const { return m_chips; }

  struct Ui {
    QTabWidget *tabWidget_nand_pin_config;
    QWidget *tab_nand_common, *tab_nand_zonemanager, *tab, *tab_nand_mtd, *tab_3, *layoutWidget;
    // chip database
    QGroupBox *groupBox_nandinfo;
    QLabel *label_keyword_search, *label_content_search;
    QComboBox *comboBox_keyword_search;
    QLineEdit *lineEdit_content_search;
    QPushButton *pushButton_search_nandinfo, *pushButton_add_nandinfo, *pushButton_modify_nandinfo,
        *pushButton_delete_nandinfo, *pushButton_browse;
    // a view over the chip records (see chips()), which shows the rows a
    // search did not hide
    QTableView *tableWidget_nandinfo;
    // zone manager
    QGroupBox *groupBox_partition;
    QTableWidget *tableWidget_partition, *tableWidget_paint;
    QPushButton *pushButton_add_partition, *pushButton_update_partition, *pushButton_delete_partition,
        *pushButton_up_partition, *pushButton_down_partition;
    QLabel *label_total_size, *label_mb;
    QComboBox *comboBox_total_size;
    // erase
    QLabel *label_force_erase, *label_erase_prompt;
    QComboBox *comboBox_force_erase;
    QTableWidget *tableWidget_erase;
    // MTD
    QGroupBox *groupBox_mtd_partition;
    QTableWidget *tableWidget_mtd_partition;
    QHBoxLayout *horizontalLayout;
    QPushButton *pushButton_mtd_add_partition, *pushButton_mtd_update_partition, *pushButton_mtd_delete_partition,
        *pushButton_mtd_down_partition, *pushButton_mtd_up_partition;
    QLabel *label_force_erase_2;
    QComboBox *comboBox_mtd_erase_mode;
    // pins
    QGroupBox *groupBox_pin;
    QTableWidget *tableWidget_pin;
    QPushButton *pushButton_edit_pin, *pushButton_add_pin, *pushButton_delete_pin;
  };
  const Ui *widgets() const { return ui; }

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private slots:
  void on_pushButton_add_partition_clicked();
  void on_pushButton_add_pin_clicked();
  void on_pushButton_edit_pin_clicked();
  void on_pushButton_update_partition_clicked();
  void on_pushButton_delete_partition_clicked();
  void on_pushButton_down_partition_clicked();
  void on_pushButton_up_partition_clicked();
  void on_pushButton_delete_pin_clicked();
  void on_comboBox_total_size_activated(int index);
  void on_pushButton_add_nandinfo_clicked();
  void on_pushButton_modify_nandinfo_clicked();
  void on_pushButton_delete_nandinfo_clicked();
  void on_pushButton_search_nandinfo_clicked();
  void on_pushButton_browse_clicked();
  void on_comboBox_force_erase_currentIndexChanged(int index);
  void on_pushButton_mtd_add_partition_clicked();
  void on_pushButton_mtd_update_partition_clicked();
  void on_pushButton_mtd_delete_partition_clicked();
  void on_pushButton_mtd_down_partition_clicked();
  void on_pushButton_mtd_up_partition_clicked();

 private:
  void build_widgets();
  void load();
  void open_nandinfo();
  void load_nandinfo();
  // The record of a row in file order.
  QStringList chip_fields(int row) const;
  // The same as one record text.
  QString chip_record(int row) const;
  bool chip_complete(int row) const;
  // The chip row Add, Modify and Delete act on: the current row while it
  // is selected and shown; -1 otherwise.
  int selected_chip_row() const;
  bool ask_delete(const QString &text);
  // The first reason the chip table cannot be written; empty when none.
  QString chip_problem() const;
  void declare(ChangeTracker &t);

  Ui *ui;
  INIArgument *m_board;
  INIArgument m_nandinfo;
  Nand_Manager *m_manager;
  MTD_Nand_Manager *m_mtd_manager;
  RecordTableModel *m_chips = nullptr;
  RecordFilterModel *m_chips_shown = nullptr;
  QString m_work_dir;
  ChangeTracker m_tracker;

  bool m_fresh = false;            // loaded by the construction, not reloaded since
  bool m_nandinfo_open = false;    // the database file was found
  bool m_nandinfo_loaded = false;  // [nand] count was read (present, not negative)
  bool m_nandinfo_changed = false; // a chip was added, changed or deleted since the load
  QString m_count_report;          // what the last load said of a count beyond the entries
  // The chip-entry sections of the database at the load, as spelled, with
  // their entry numbers (-1 for a spelling no lookup makes, as "key05").
  QVector<QPair<int, QString>> m_entry_groups;
};
