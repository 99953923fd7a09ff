#pragma once

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QWidget>

#include "ChangeTracker.h"
#include "INIArgument.h"

class ModuleSFC;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTableView;
class QTableWidget;
class RecordFilterModel;
class RecordTableModel;

// The settings page of the "sfc" module: the [sfc] keys of the board file,
// the erase type, the partition table [spiPartition] and, on a page of its
// own, the NOR chip database "configs/spiflashinfo.cfg".
//
// The page's change tracker decides what a save writes: a key whose widget
// still shows what was loaded is left as it is in the file (absent keys stay
// absent, values a widget cannot show keep their text). A partition line or
// a chip record is written only when its row shows another text than the
// one stored under its number; the rows beyond the table's end lose their
// keys, and the count follows the table. A row the operator did not edit
// keeps its stored text wherever it moves.
//
// The NOR chip table is a view over a model of the chip records (one text
// per chip, split into cells only for the rows shown), so a database of any
// size is read once and costs its texts; a search hides rows through a
// filter between the two.
class SFCForm : public QWidget {
  Q_OBJECT
 public:
  explicit SFCForm(ModuleSFC *module, QWidget *parent = nullptr);
  ~SFCForm() override;

  // Refuses a save that would write a partition line or a chip record the
  // burn cannot read as shown, or over a chip database that did not load
  // (with a warning naming it). The dialog writes the keys the tracker
  // finds changed.
  bool check();
  ChangeTracker *changeTracker() { return &m_tracker; }
  void reload(bool nor_mode);
  // Partition offset -> size of the table as shown; owned by the form.
  QMap<qint64, qint64> *get_partition_map();
  void retranslate_ui();
  // The NOR chip database the page edits.
  QString norinfo_path() const { return m_norinfo_open ? m_norinfo_db.fileName() : QString(); }
  // The chip records the NOR table shows, every one, also those a search
  // hides.
  const RecordTableModel *nor_chips() const { return m_nor_records; }

  struct Ui {
    QTabWidget *spisfc;
    QWidget *tab_spibase, *tab_norinfo, *tab_partition;
    QGroupBox *groupBox_2, *groupBox, *groupBox_spi, *groupBox_spi_erase;
    QCheckBox *checkBox_reserve_space, *checkBox_reserve_part, *checkBox_download_params;
    QLabel *label_sfc_frequency;
    QComboBox *comboBox_sfc_frequency;
    QCheckBox *checkBox_burn_quad, *checkBox_boot_quad;
    QLabel *label_spi_block_size, *label_erase_type;
    QComboBox *comboBox_spi_block_size, *comboBox_erase_type;
    // NOR chip page: a view over the chip records (see nor_chips()), which
    // shows the rows a search did not hide
    QTableView *tableWidget_spinor_info;
    QLineEdit *lineEdit_search;
    QPushButton *pushButton_search, *pushButton_modify_spinorinfo, *pushButton_delete_spinorinfo,
        *pushButton_export_norinfo, *pushButton_add_spinorinfo;
    QLabel *label_spinor_prompt;
    // partition page
    QLabel *label_partition;
    QTableWidget *tableWidget_spiPartition;
    QLabel *label_spipartition_prompt;
    QPushButton *pushButton_spipar_add, *pushButton_spipar_update, *pushButton_spipar_delete, *pushButton_spipar_up,
        *pushButton_spipar_down;
  };
  const Ui *widgets() const { return ui; }

 private slots:
  void on_checkBox_reserve_part_stateChanged(int state);
  void on_pushButton_spipar_add_clicked();
  void on_pushButton_spipar_update_clicked();
  void on_pushButton_spipar_delete_clicked();
  void on_pushButton_spipar_up_clicked();
  void on_pushButton_spipar_down_clicked();
  void on_pushButton_search_clicked();
  void on_lineEdit_search_textChanged(const QString &text);
  void on_pushButton_add_spinorinfo_clicked();
  void on_pushButton_modify_spinorinfo_clicked();
  void on_pushButton_delete_spinorinfo_clicked();
  void on_pushButton_export_norinfo_clicked();

 private:
  void build_widgets();
  void init_norinfo_table();
  void load_norinfo();
  // Marks the id cells of chips whose id another chip has too; returns
  // the first such pair of rows (-1, -1 when there is none).
  QPair<int, int> check_id_repeat();
  void load_sfc(bool nor_mode);
  void load_partition();
  void check_partition_overlap();
  void fill_erase_types();
  void select_saved_erase_type();
  void set_partition_headers();
  // The selected row of the chip table while a search does not hide it.
  int selected_nor_row() const;
  int stored_nor_records();
  QStringList nor_row_cells(int row) const;
  // The record of a row whose cells become `fields` (the 59 first; a
  // missing field keeps the cell it replaces, empty in a new row).
  QString nor_record_with(int row, const QStringList &fields) const;
  QStringList partition_row_cells(int row) const;
  QList<QStringList> partition_rows() const;
  // The line a row is saved as: its stored line until it is edited, then
  // the line the partition dialog gave.
  QString partition_line(int row) const;
  QStringList partition_lines() const;
  // A stored line as the table shows it: "NULL" for missing fields, and
  // while the Reserved column is shown, the five first fields and the
  // burn's reading of the reserved field ("True" or "False") as the sixth.
  static QStringList partition_fields(const QString &line, bool reserved);
  // True for a row the operator added, or whose line the partition dialog
  // changed since the load.
  bool partition_row_edited(int row) const;
  // Exchanges two rows whole, with what they remember of their load.
  void swap_partition_rows(int a, int b);
  void set_partition_row(int row, const QStringList &fields);
  // Makes `line` the line row `row` is saved as, and shows it.
  void set_partition_line(int row, const QString &line);
  // The text each [sfc] key would be saved as, from the widgets.
  QMap<QString, QString> sfc_texts() const;
  // The page's keys: what the widgets and tables show, which is what a save
  // writes.
  void declare(ChangeTracker &t);
  // True when the partition table shows other lines than the stored ones.
  bool partitions_changed();

  Ui *ui;
  INIArgument *m_board;
  INIArgument m_norinfo_db;
  QMap<qint64, qint64> m_partition_map;
  QString m_work_dir;
  RecordTableModel *m_nor_records = nullptr;
  RecordFilterModel *m_nor_shown = nullptr;
  bool m_nor_mode = true;

  bool m_norinfo_open = false;     // the database file was found
  bool m_norinfo_loaded = false;   // [spinor] count was read (present, not negative)
  bool m_norinfo_changed = false;  // a chip was added, changed or deleted since the load
  bool m_fresh = false;            // the tables were filled by the construction, not reloaded yet
  // The numbers of the chip records and partition lines the files held at
  // the load (also those beyond their counts): a save removes the ones the
  // table no longer reaches.
  QVector<int> m_loaded_nor_indexes;
  QVector<int> m_loaded_partition_indexes;
  ChangeTracker m_tracker;
};
