/*
 * Builds a form with one labelled line edit per entry of kFields, in table order, above an OK and
 * a Cancel button. OK refuses while any edit is empty, replaces the text of each product field by
 * the product of its factors, and joins all texts by "," into the result line before accepting.
 * The buttons reach their slots only through their object names, so the names have to be set
 * before connectSlotsByName runs.
 */
#include "dialog_spinand.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

#include "EditorPrompts.h"
#include "sfc_logging.h"

namespace {
// One form row: the object name of its edit, the label passed through tr(), and whether OK folds
// its "*"-separated factors into one number.
struct field {
  const char *object;
  const char *label;
  bool product;
};
// This order fixes the order of m_edits and of the values in the result line; OK looks up
// kFields[i] by the edit's position, so the two must stay aligned.
const field kFields[] = {
    {"lineEdit_name", "name:", false},           {"lineEdit_id", "id:", false},
    {"lineEdit_page_size", "page size:", false}, {"lineEdit_oob_size", "oob size:", false},
    {"lineEdit_block_size", "block size:", true}, {"lineEdit_chip_size", "chip size:", true},
    {"lineEdit_planes", "planes:", false},       {"lineEdit_ecc_bits", "ecc bits:", false},
    {"lineEdit_tCHSH", "tCHSH:", false},         {"lineEdit_tSLCH", "tSLCH:", false},
    {"lineEdit_tSHSL", "tSHSL:", false},
};
}  // namespace

struct dialog_spinand::Ui {
  QPushButton *pushButton_ok;
  QPushButton *pushButton_cancel;
};

dialog_spinand::dialog_spinand(QWidget *parent) : QDialog(parent), ui(new Ui) {
  setObjectName(QStringLiteral("dialog_spinand"));
  setWindowTitle(tr("SPI NAND INFO"));
  auto *form = new QFormLayout;
  for (const field &f : kFields) {
    auto *edit = new QLineEdit(this);
    edit->setObjectName(QLatin1String(f.object));
    form->addRow(tr(f.label), edit);
    m_edits.append(edit);
  }
  ui->pushButton_ok = new QPushButton(tr("OK"), this);
  ui->pushButton_ok->setObjectName(QStringLiteral("pushButton_ok"));
  ui->pushButton_cancel = new QPushButton(tr("Cancel"), this);
  ui->pushButton_cancel->setObjectName(QStringLiteral("pushButton_cancel"));
  auto *buttons = new QHBoxLayout;
  buttons->addWidget(ui->pushButton_ok);
  buttons->addWidget(ui->pushButton_cancel);
  auto *top = new QVBoxLayout(this);
  top->addLayout(form);
  top->addLayout(buttons);
  // Links on_pushButton_ok_clicked and on_pushButton_cancel_clicked by the object names set above;
  // renaming a button leaves its slot unconnected without any error.
  QMetaObject::connectSlotsByName(this);
}

dialog_spinand::~dialog_spinand() { delete ui; }

void dialog_spinand::on_pushButton_ok_clicked() {
  for (QLineEdit *e : m_edits) {
    // A single empty edit stops OK with a warning and leaves the dialog open; no field has been
    // folded yet.
    if (e->text().isEmpty()) {
      editor_prompts().warning(nullptr, tr("Warning"),
                               tr("There are some empty informations,please fill all informations !"));
      return;
    }
  }
  for (int i = 0; i < m_edits.size(); ++i) {
    if (!kFields[i].product) continue;
    quint32 product = 1;
    // Example: "2048*64" gives 1 * 2048 * 64 = 131072. A text without "*" is one factor and keeps
    // its value, and a factor that is not a decimal integer, such as "2k", makes the product 0.
    for (const QString &factor : m_edits[i]->text().split(QLatin1Char('*'))) {
      bool ok = false;
      const int v = factor.toInt(&ok, 10);
      product *= ok ? quint32(v) : 0u;
    }
    // The product goes back into the edit, so both the result line and line_edits() show the
    // folded number.
    m_edits[i]->setText(QString::number(qint32(product)));
  }
  QStringList texts;
  for (QLineEdit *e : m_edits) texts.append(e->text());
  m_result_text = texts.join(QLatin1Char(','));
  qCDebug(lcSfc).noquote() << m_result_text;
  accept();
}

void dialog_spinand::on_pushButton_cancel_clicked() { reject(); }
