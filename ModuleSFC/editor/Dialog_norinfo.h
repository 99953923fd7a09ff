#pragma once

#include <QDialog>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QDialogButtonBox;
class QHBoxLayout;
class QLineEdit;
class QListWidget;
class QStackedWidget;
class QTabWidget;

// The line edits of the NOR chip dialog open now, in record order: the
// pages append theirs as they are built. Only one dialog exists at a time.
QList<QLineEdit *> &norinfo_edits();

// The pages of the NOR chip dialog: each builds its group boxes of labelled
// line edits and appends the edits to norinfo_edits().
class BaseInfoPage : public QWidget {
 public:
  explicit BaseInfoPage(QWidget *parent = nullptr);
};
class CmdInfoPage : public QWidget {
 public:
  explicit CmdInfoPage(QWidget *parent = nullptr);
};
class StatusInfoPage : public QWidget {
 public:
  explicit StatusInfoPage(QWidget *parent = nullptr);
};

// The modal dialog that enters or changes one NOR chip record: the 59
// fields on three tabs. OK insists that every field is filled and that the
// record is one the editor may write, then hands it back in `norinfo`, the
// fields joined by ",".
class Dialog_norinfo : public QDialog {
  Q_OBJECT
 public:
  explicit Dialog_norinfo(QWidget *parent = nullptr);
  ~Dialog_norinfo() override;

  // Copies a whole record (59 fields) into the fields; `norinfo` takes the
  // text whatever its field count.
  void set_template(const QString &record);
  // Shows a record to change; missing fields show "NULL".
  void set_norinfo(const QString &record);

  QString norinfo;

  struct Ui {
    QTabWidget *tabWidget;
    QWidget *tab_base, *tab_cmd, *tab_status;
    QWidget *horizontalLayoutWidget_4, *horizontalLayoutWidget, *horizontalLayoutWidget_3;
    QHBoxLayout *horizontalLayout_base, *horizontalLayout_cmd, *horizontalLayout_status;
    QListWidget *listWidget_cmd, *listWidget_status;
    QStackedWidget *stackedWidget_cmd, *stackedWidget_status;
    QDialogButtonBox *buttonBox;
  };
  const Ui *widgets() const { return ui; }

 private slots:
  void on_buttonBox_clicked(QAbstractButton *button);

 private:
  void retranslate_ui();
  void build_base_page();
  // Fills `list` with the page names and `stack` with a page of each;
  // choosing a name shows its page.
  void build_list_pages(QHBoxLayout *layout, QListWidget *list, QStackedWidget *stack,
                        const QList<const char *> &names, const std::function<QWidget *(QWidget *)> &make_page);

  Ui *ui;
};
