#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include "ChangeTracker.h"
#include "PolicyOps.h"

class AddI2CDialog;
class DialogEPD;
class Dialog_MAC;
class Dialog_Serial_Number;
class Dialog_YJ_OEM_OTP;
class INIArgument;
class QCheckBox;
class QComboBox;
class QWidget;
class QLineEdit;
class QTableWidget;
class QToolButton;

// One row of the policy table: the editor of the burn item in the board
// file's section "policy<index>". Its seven widgets sit in the table's row
// <index>; its setting dialogs are built with it.
//
// A row loaded from the board file remembers the stored text of every key
// of its section (also keys the row does not show) and what its widgets
// showed after loading. keyTexts() tells what the row's section holds with
// the row as it is now: a value the user left as it was keeps its stored
// text (an absent key stays absent), so a row moved to another section
// takes its keys with it as they were loaded.
class Policy : public QObject {
  Q_OBJECT
 public:
  static constexpr int kOpsCount = kPolicyOpsRowCount;
  static constexpr int kOpsEfuse = 10;

  // A row loaded from "policy<index>" (new_row 0) reads its section
  // through `tracker` when one is given; a new row (new_row 1) reads nothing.
  Policy(QTableWidget *table, INIArgument *board, INIArgument *rules, int index, int new_row,
         ChangeTracker *tracker = nullptr);
  ~Policy() override;

  // False (after the warning) when the offset is empty.
  bool checkOffset() const;
  // The keys of the row's section as the row holds them now, in the order
  // the section lists them (keys a new row adds last); an absent text: the
  // key goes.
  QList<QPair<QString, StoredText>> keyTexts() const;
  void setIndex(int index) { m_index = index; }
  int index() const { return m_index; }
  void setLocked(bool locked);

  bool isEnabled() const;
  // The kind code of the chosen type (PolicyType); -1 when the row shows no
  // kind (a stored type that is no number).
  int typeCode() const;
  int opsIndex() const;
  QString labelText() const;
  QString offsetText() const;
  QString attributeText() const;

  // Exchanges the values of two rows; each table position keeps its index.
  static void swap(Policy *first, Policy *second);

  // The row's widgets in column order (the focus moves through them so).
  QList<QWidget *> widgets() const;

  // The ops names in list order.
  static const QStringList &opsNames();
  // The keys a row writes, in the order a new row writes them.
  static const QStringList &keyNames();

 private slots:
  void on_checkBox_enabled_clicked(bool checked);
  void on_comboBox_label_currentTextChanged(const QString &text);
  void on_comboBox_type_currentIndexChanged(int index);
  void on_comboBox_ops_currentIndexChanged(int index);
  void on_comboBox_offset_currentTextChanged(const QString &text);
  void on_toolButton_setting_clicked();

 private:
  // What the row's widgets show: keyTexts() writes the keys whose values
  // differ from those shown after loading, and swap() trades it between rows.
  struct Values {
    bool enabled = false;
    QString label;
    QString type;  // the chosen type's code as text (a stored text the list lacks as it stands)
    int ops = 0;
    QString offset;  // offsetText()
    int offset_index = -1;
    QString offset_box;  // the offset box's text
    QString attribute;
    bool operator==(const Values &o) const {
      return enabled == o.enabled && label == o.label && type == o.type && ops == o.ops && offset == o.offset &&
             attribute == o.attribute;
    }
  };
  // The section a row was loaded from: each key present with its stored
  // text, as the section spells it, and the values the widgets showed after
  // loading.
  struct Stored {
    bool loaded = false;  // false: a new row, nothing stored
    QList<QPair<QString, StoredText>> keys;
    Values shown;
  };

  void setupRow();
  void load(ChangeTracker *tracker);
  // Chooses the type whose code `text` holds; a valid kind the list does not
  // offer, or a text that is no kind, is shown as not in the list and kept.
  void showType(const QString &text);
  // The attribute text for a file the row's chooser gave.
  static QString storedFilePath(const QString &chosen);
  Values values() const;
  // Shows `v`, with the label and offset lists of its ops rebuilt.
  void apply(const Values &v);
  // Fills the label list from the medium's partition map (nand for ops 4
  // and 5, sfc for ops 12 to 15); the first name becomes current.
  void fillPartitions(int ops);
  // The efuse segment names (empty when there is no segment).
  QStringList efuseSegments() const;
  void clearLists();

  QTableWidget *m_table;
  INIArgument *m_board;
  QCheckBox *m_enabled;
  QComboBox *m_label;
  QComboBox *m_type;
  QComboBox *m_ops;
  QComboBox *m_offset;
  QLineEdit *m_attribute;
  QToolButton *m_setting;
  Dialog_YJ_OEM_OTP *m_otp;
  DialogEPD *m_epd;
  AddI2CDialog *m_i2c;
  Dialog_Serial_Number *m_serial;
  Dialog_MAC *m_mac;
  QString m_last_path;
  // The row's own copy of the medium's partition map (name -> offset text).
  QMap<QString, QString> m_partitions;
  bool m_has_partitions = false;
  int m_index;
  QStringList m_segments;
  Stored m_stored;
};
