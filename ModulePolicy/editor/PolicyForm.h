#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "ChangeTracker.h"

class INIArgument;
class Policy;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

// The "policy" page: one row per burn policy of the board file (each a
// Policy row editor), the buttons that add, delete and move rows, the
// package button ("Do Image") and the image merge.
class PolicyForm : public QWidget {
  Q_OBJECT
 public:
  // `rules` is the rules.cfg the rows' serial-number dialogs take their
  // typing patterns from.
  explicit PolicyForm(INIArgument *rules, QWidget *parent = nullptr);
  ~PolicyForm() override;

  // Rebuilds the rows from the board file (writes nothing).
  void reload();
  // Refuses a save while a row has no offset (the row's own warning); the
  // keys a save writes come from the change tracker.
  bool checkOffsets();
  ChangeTracker *changeTracker() { return &m_tracker; }
  // Every enabled serial-flash FILE image must fit the partition that holds
  // its offset; `partitions` maps partition offset to size.
  bool check(const QMap<qint64, qint64> *partitions);
  void setLocked(bool locked);
  void retranslate();

  QStringList enabledLabels() const;
  int enabledCount() const;
  QStringList enabledAttributes() const;
  QList<Policy *> rows() const { return m_rows; }
  QTableWidget *table() const { return tableWidget_policy; }

 private slots:
  void on_pushButton_policy_add_clicked();
  void on_pushButton_policy_delete_clicked();
  void on_pushButton_policy_up_clicked();
  void on_pushButton_policy_down_clicked();
  void on_pushButton_policy_compress_tozip_clicked();
  void on_pushButton_policy_image_merge_clicked();

 private:
  void setupUi();
  void deleteRows();
  // Sets the focus chain to the order the widgets are seen in.
  void orderFocus();
  void declare(ChangeTracker &t);

  INIArgument *m_board;
  INIArgument *m_rules;
  QTableWidget *tableWidget_policy;
  QPushButton *pushButton_policy_add;
  QPushButton *pushButton_policy_delete;
  QPushButton *pushButton_policy_up;
  QPushButton *pushButton_policy_down;
  QLabel *label_nor_id;
  QLineEdit *lineEdit_nor_id;
  QLabel *label_info_pos;
  QLineEdit *lineEdit_info_pos;
  QPushButton *pushButton_policy_image_merge;
  QPushButton *pushButton_policy_compress_tozip;
  QList<Policy *> m_rows;
  // The policy sections a save may have to clear: the rows loaded, raised
  // by every row added since.
  int m_positions = 0;
  // Every key name the policy sections held at load, and the row keys.
  QStringList m_key_names;
  ChangeTracker m_tracker;
};
