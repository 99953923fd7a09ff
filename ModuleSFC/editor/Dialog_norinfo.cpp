/*
 * Builds the NOR chip dialog: a base tab with two group boxes, and command and status tabs where a
 * list picks one of several stacked pages. Every page appends its line edits to the shared
 * norinfo_edits() list as it is built, so the list's order is the record's order: 13 base fields,
 * then four per command page, then six per status page, 59 in all. The constructor clears the list
 * before building and the destructor clears it again. set_template and set_norinfo copy a
 * comma-separated record into those edits by position, and OK joins them back into norinfo once
 * every field is filled and nor_record_problem finds nothing.
 */
#include "Dialog_norinfo.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QStringList>
#include <QTabWidget>
#include <QVBoxLayout>

#include <iterator>

#include "EditorPrompts.h"
#include "nor_chip_database.h"
#include "sfc_logging.h"

namespace {
// The command pages are built in this order, four fields each, so their position here fixes where
// their fields sit in the record.
const char *const kCommandPages[7] = {
    QT_TRANSLATE_NOOP("Dialog_norinfo", "read standard"), QT_TRANSLATE_NOOP("Dialog_norinfo", "read quad"),
    QT_TRANSLATE_NOOP("Dialog_norinfo", "write standard"), QT_TRANSLATE_NOOP("Dialog_norinfo", "write quad"),
    QT_TRANSLATE_NOOP("Dialog_norinfo", "sector erase"), QT_TRANSLATE_NOOP("Dialog_norinfo", "write enable"),
    QT_TRANSLATE_NOOP("Dialog_norinfo", "enable 4 byte")};
// Three status pages of six fields each, following the command fields in the record.
const char *const kStatusPages[3] = {QT_TRANSLATE_NOOP("Dialog_norinfo", "quad set"),
                                     QT_TRANSLATE_NOOP("Dialog_norinfo", "quad get"),
                                     QT_TRANSLATE_NOOP("Dialog_norinfo", "busy(WIP)")};

// Group titles and field labels are looked up under the translation context "QWidget", not
// "Dialog_norinfo" like the page names.
QString page_tr(const char *text) { return QCoreApplication::translate("QWidget", text); }

// A group box of labelled line edits, appended to the dialog's list.
QGroupBox *edit_group(QWidget *parent, const char *title, std::initializer_list<const char *> labels) {
  auto *box = new QGroupBox(page_tr(title), parent);
  auto *form = new QFormLayout(box);
  for (const char *label : labels) {
    auto *edit = new QLineEdit(box);
    form->addRow(page_tr(label), edit);
    // Appending in label order is what ties each edit to its record position; reordering or adding
    // labels shifts every later field of the record.
    norinfo_edits().append(edit);
  }
  return box;
}

// The spacing and stretch after the boxes keep them packed to the left of the page.
void lay_out(QWidget *page, std::initializer_list<QGroupBox *> boxes) {
  auto *row = new QHBoxLayout(page);
  for (QGroupBox *b : boxes) row->addWidget(b);
  row->addSpacing(12);
  row->addStretch();
}
}  // namespace

// One list shared by whatever dialog is open, which is why the dialog clears it on construction
// and destruction.
QList<QLineEdit *> &norinfo_edits() {
  static QList<QLineEdit *> edits;
  return edits;
}

BaseInfoPage::BaseInfoPage(QWidget *parent) : QWidget(parent) {
  QGroupBox *base = edit_group(this, "spi nor base info",
                               {"name:", "id:", "chip size:", "page size:", "erase size:", "chip erase cmd:",
                                "quad ops mode:", "address ops mode:", "block erase time:"});
  QGroupBox *timing = edit_group(this, "spi nor timing info", {"tCHSH:", "tSLCH:", "tSHSL_RD:", "tSHSL_WR:"});
  lay_out(this, {base, timing});
}

CmdInfoPage::CmdInfoPage(QWidget *parent) : QWidget(parent) {
  lay_out(this, {edit_group(this, "spi nor cmd info", {"cmd:", "dummy byte:", "address byte:", "transfer mode:"})});
}

StatusInfoPage::StatusInfoPage(QWidget *parent) : QWidget(parent) {
  lay_out(this, {edit_group(this, "spi nor status info",
                            {"cmd:", "bit shift:", "mask:", "value:", "length:", "dummy:"})});
}

Dialog_norinfo::Dialog_norinfo(QWidget *parent) : QDialog(parent), ui(new Ui) {
  setObjectName(QStringLiteral("Dialog_norinfo"));
  setFixedSize(627, 540);
  setFont(QFont(font().family(), 12));
  QFont tab_font = font();
  tab_font.setPointSize(13);

  ui->tabWidget = new QTabWidget(this);
  ui->tabWidget->setObjectName(QStringLiteral("tabWidget"));
  ui->tabWidget->setFont(tab_font);
  // Each tab gets a holder widget with a horizontal layout inside a vertical one; the holder and
  // layout pointers are written into ui for the page builders below.
  auto make_tab = [this](const char *tab, const char *holder, QWidget **holder_out, QHBoxLayout **layout_out,
                         const char *layout) {
    auto *page = new QWidget;
    page->setObjectName(QLatin1String(tab));
    auto *outer = new QVBoxLayout(page);
    auto *w = new QWidget(page);
    w->setObjectName(QLatin1String(holder));
    auto *h = new QHBoxLayout(w);
    h->setObjectName(QLatin1String(layout));
    outer->addWidget(w);
    ui->tabWidget->addTab(page, QString());
    *holder_out = w;
    *layout_out = h;
    return page;
  };
  ui->tab_base = make_tab("tab_base", "horizontalLayoutWidget_4", &ui->horizontalLayoutWidget_4,
                          &ui->horizontalLayout_base, "horizontalLayout_base");
  ui->tab_cmd = make_tab("tab_cmd", "horizontalLayoutWidget", &ui->horizontalLayoutWidget, &ui->horizontalLayout_cmd,
                         "horizontalLayout_cmd");
  ui->tab_status = make_tab("tab_status", "horizontalLayoutWidget_3", &ui->horizontalLayoutWidget_3,
                            &ui->horizontalLayout_status, "horizontalLayout_status");

  ui->listWidget_cmd = new QListWidget(ui->horizontalLayoutWidget);
  ui->listWidget_cmd->setObjectName(QStringLiteral("listWidget_cmd"));
  ui->listWidget_cmd->setFont(tab_font);
  ui->stackedWidget_cmd = new QStackedWidget(ui->horizontalLayoutWidget);
  ui->stackedWidget_cmd->setObjectName(QStringLiteral("stackedWidget_cmd"));
  ui->horizontalLayout_cmd->addWidget(ui->listWidget_cmd);
  ui->horizontalLayout_cmd->addWidget(ui->stackedWidget_cmd);
  ui->listWidget_status = new QListWidget(ui->horizontalLayoutWidget_3);
  ui->listWidget_status->setObjectName(QStringLiteral("listWidget_status"));
  ui->listWidget_status->setFont(tab_font);
  ui->stackedWidget_status = new QStackedWidget(ui->horizontalLayoutWidget_3);
  ui->stackedWidget_status->setObjectName(QStringLiteral("stackedWidget_status"));
  ui->horizontalLayout_status->addWidget(ui->listWidget_status);
  ui->horizontalLayout_status->addWidget(ui->stackedWidget_status);
  // These placeholder pages stay at the end of each stack: build_list_pages inserts each real page
  // at the list's last row, so list row i shows stack page i.
  for (const char *name : {"page", "page_2"}) {
    auto *p = new QWidget;
    p->setObjectName(QLatin1String(name));
    ui->stackedWidget_cmd->addWidget(p);
  }
  for (const char *name : {"page_5", "page_6"}) {
    auto *p = new QWidget;
    p->setObjectName(QLatin1String(name));
    ui->stackedWidget_status->addWidget(p);
  }

  ui->buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
  ui->buttonBox->setObjectName(QStringLiteral("buttonBox"));
  auto *top = new QVBoxLayout(this);
  top->addWidget(ui->tabWidget);
  top->addWidget(ui->buttonBox);
  ui->tabWidget->setCurrentIndex(0);

  retranslate_ui();
  // Wires on_buttonBox_clicked through the object name "buttonBox" set above, so that name must
  // not change.
  QMetaObject::connectSlotsByName(this);
  // Start from an empty list so the 59 edits built next are the only ones and their positions
  // start at 0.
  norinfo_edits().clear();
  build_base_page();
  // The pages append their edits in record order: commands, then status.
  build_list_pages(ui->horizontalLayout_cmd, ui->listWidget_cmd, ui->stackedWidget_cmd,
                   {std::begin(kCommandPages), std::end(kCommandPages)},
                   [](QWidget *parent) { return new CmdInfoPage(parent); });
  build_list_pages(ui->horizontalLayout_status, ui->listWidget_status, ui->stackedWidget_status,
                   {std::begin(kStatusPages), std::end(kStatusPages)},
                   [](QWidget *parent) { return new StatusInfoPage(parent); });
}

Dialog_norinfo::~Dialog_norinfo() {
  // The edits go with this dialog; leave no dangling entries behind.
  norinfo_edits().clear();
  delete ui;
}

void Dialog_norinfo::retranslate_ui() {
  setWindowTitle(tr("NOR FLASH INFO"));
  ui->tabWidget->setTabText(0, tr("BASE INFO"));
  ui->tabWidget->setTabText(1, tr("CMD INFO"));
  ui->tabWidget->setTabText(2, tr("STATUS INFO"));
}

void Dialog_norinfo::build_base_page() {
  auto *stack = new QStackedWidget(ui->horizontalLayoutWidget_4);
  stack->addWidget(new BaseInfoPage(stack));
  ui->horizontalLayout_base->addWidget(stack);
}

void Dialog_norinfo::build_list_pages(QHBoxLayout *layout, QListWidget *list, QStackedWidget *stack,
                                      const QList<const char *> &names,
                                      const std::function<QWidget *(QWidget *)> &make_page) {
  // The list takes one part of the tab's width and the page stack three.
  layout->setStretch(0, 1);
  layout->setStretch(1, 3);
  for (const char *name : names) {
    list->addItem(tr(name));
    // The first name gives count 1 and goes in at index 0, the second at 1, keeping stack indices
    // equal to list rows.
    stack->insertWidget(list->count() - 1, make_page(stack));
  }
  connect(list, &QListWidget::currentItemChanged, this,
          [list, stack](QListWidgetItem *current, QListWidgetItem *previous) {
            // If the current item becomes null, the previous one still selects a page rather than
            // leaving the stack unchanged without reason.
            QListWidgetItem *item = current != nullptr ? current : previous;
            if (item != nullptr) stack->setCurrentIndex(list->row(item));
          });
  // Selecting row 0 after connecting shows the first page through the handler above.
  list->setCurrentRow(0);
}

void Dialog_norinfo::set_template(const QString &record) {
  // An empty record changes neither norinfo nor the fields.
  if (record.isEmpty()) return;
  norinfo = record;
  const QStringList parts = record.split(QLatin1Char(','));
  QList<QLineEdit *> &edits = norinfo_edits();
  // With a field count other than the edits' (for example a 58-field record), norinfo keeps the
  // text but no field is filled.
  if (parts.size() != edits.size()) return;
  for (int i = 0; i < edits.size(); ++i) edits[i]->setText(parts.at(i));
}

void Dialog_norinfo::set_norinfo(const QString &record) {
  QStringList parts = record.split(QLatin1Char(','));
  QList<QLineEdit *> &edits = norinfo_edits();
  while (parts.size() < edits.size()) parts.append(QStringLiteral("NULL"));
  for (int i = 0; i < edits.size(); ++i) edits[i]->setText(parts.at(i));
}

void Dialog_norinfo::on_buttonBox_clicked(QAbstractButton *button) {
  // Any button other than OK, Cancel here, closes the dialog as rejected.
  if (button != ui->buttonBox->button(QDialogButtonBox::Ok)) {
    reject();
    return;
  }
  QStringList fields;
  for (QLineEdit *e : norinfo_edits()) {
    // The first empty field stops the check with a warning and keeps the dialog open with its
    // entries.
    if (e->text().isEmpty()) {
      editor_prompts().warning(nullptr, tr("Warning"),
                               tr("There are some empty informations,please fill all informations !"));
      return;
    }
    fields.append(e->text());
  }
  // A record the database could not keep as entered is refused here, where
  // it can still be corrected.
  const QString problem = nor_record_problem(fields);
  if (!problem.isEmpty()) {
    editor_prompts().warning(nullptr, tr("Warning"), problem);
    return;
  }
  // The result has exactly 59 comma-separated fields, none empty, in norinfo_edits() order.
  norinfo = fields.join(QLatin1Char(','));
  qCDebug(lcSfc).noquote() << norinfo;
  accept();
}
