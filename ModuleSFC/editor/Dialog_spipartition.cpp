#include "Dialog_spipartition.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

#include "EditorPrompts.h"
#include "EditorWidgets.h"
#include "sfc_partition.h"

namespace {
const char *const kOffsetKeywords[3] = {"MTDPART_OFS_APPEND", "MTDPART_OFS_NXTBLK", "MTDPART_OFS_RETAIN"};
}  // namespace

Dialog_spipartition::Dialog_spipartition(QWidget *parent) : QDialog(parent), ui(new Ui) {
  setObjectName(QStringLiteral("Dialog_spipartition"));
  resize(367, 348);
  setFont(QFont(QFont().family(), 12));
  ui->label = named<QLabel>(this, "label");
  ui->label_2 = named<QLabel>(this, "label_2");
  ui->label_3 = named<QLabel>(this, "label_3");
  ui->label_5 = named<QLabel>(this, "label_5");
  ui->label_4 = named<QLabel>(this, "label_4");
  ui->label_reserved = named<QLabel>(this, "label_reserved");
  ui->lineEdit_spipartition_name = named<QLineEdit>(this, "lineEdit_spipartition_name");
  ui->comboBox_spipartition_offset = named<QComboBox>(this, "comboBox_spipartition_offset");
  ui->comboBox_spipartition_offset->setEditable(true);
  for (const char *k : kOffsetKeywords) ui->comboBox_spipartition_offset->addItem(QLatin1String(k));
  ui->comboBox_spipartition_offset->setCurrentIndex(0);
  ui->lineEdit_spipartition_size = named<QLineEdit>(this, "lineEdit_spipartition_size");
  ui->lineEdit_spipartition_flags = named<QLineEdit>(this, "lineEdit_spipartition_flags");
  ui->comboBox_spipartition_mode = named<QComboBox>(this, "comboBox_spipartition_mode");
  for (const char *m : kSfcManagerModes) ui->comboBox_spipartition_mode->addItem(QLatin1String(m));
  ui->comboBox_spipartition_mode->setCurrentIndex(0);
  ui->checkBox_reserved_part_enable = named<QCheckBox>(this, "checkBox_reserved_part_enable");
  ui->pushButton_ok = named<QPushButton>(this, "pushButton_ok");
  ui->pushButton_cancel = named<QPushButton>(this, "pushButton_cancel");

  auto *grid = new QGridLayout;
  QWidget *labels[6] = {ui->label, ui->label_2, ui->label_3, ui->label_5, ui->label_4, ui->label_reserved};
  QWidget *fields[6] = {ui->lineEdit_spipartition_name, ui->comboBox_spipartition_offset,
                        ui->lineEdit_spipartition_size, ui->lineEdit_spipartition_flags,
                        ui->comboBox_spipartition_mode, ui->checkBox_reserved_part_enable};
  for (int r = 0; r < 6; ++r) {
    grid->addWidget(labels[r], r, 0);
    grid->addWidget(fields[r], r, 1);
  }
  auto *buttons = new QHBoxLayout;
  buttons->addWidget(ui->pushButton_ok);
  buttons->addWidget(ui->pushButton_cancel);
  auto *top = new QVBoxLayout(this);
  top->addLayout(grid);
  top->addLayout(buttons);
  ui->label_reserved->hide();
  ui->checkBox_reserved_part_enable->hide();
  retranslate_ui();
  QMetaObject::connectSlotsByName(this);
}

Dialog_spipartition::~Dialog_spipartition() { delete ui; }

void Dialog_spipartition::retranslate_ui() {
  setWindowTitle(tr("Dialog"));
  ui->label->setText(tr("Partition name"));
  ui->label_2->setText(tr("Offset"));
  ui->label_3->setText(tr("Size"));
  ui->label_5->setText(tr("Flags"));
  ui->label_4->setText(tr("Manage mode"));
  ui->label_reserved->setText(tr("Reserved"));
  ui->pushButton_ok->setText(tr("OK"));
  ui->pushButton_cancel->setText(tr("Cancel"));
}

void Dialog_spipartition::set_partition(const QString &line, bool reserved_column, bool keep) {
  QStringList f = line.split(QLatin1Char(','));
  // Every field comes followed by ",": the empty text after the last one is
  // no field of the partition.
  if (line.endsWith(QLatin1Char(','))) f.removeLast();
  // An empty line has no field and prefills nothing.
  const bool any = !line.isEmpty();
  if (any && f.size() > 0) ui->lineEdit_spipartition_name->setText(f.at(0));
  if (any && f.size() > 1) ui->comboBox_spipartition_offset->setEditText(f.at(1));
  if (any && f.size() > 2) ui->lineEdit_spipartition_size->setText(f.at(2));
  if (any && f.size() > 3) ui->lineEdit_spipartition_flags->setText(f.at(3));
  if (any && f.size() > 4) {
    const int i = ui->comboBox_spipartition_mode->findText(f.at(4));
    if (i >= 0) ui->comboBox_spipartition_mode->setCurrentIndex(i);
  }
  m_keep = keep;
  m_reserved_field = any ? f.mid(5) : QStringList();
  // A partition being changed whose reserved field the burn reads otherwise
  // than written (neither a sixth and last field "True" nor "False") shows
  // the box also without the Reserved column, so that the field can be set.
  m_unclear = keep && !m_reserved_field.isEmpty() && m_reserved_field != QStringList{QStringLiteral("True")} &&
              m_reserved_field != QStringList{QStringLiteral("False")};
  m_reserved = reserved_column || m_unclear;
  ui->label_reserved->setVisible(m_reserved);
  ui->checkBox_reserved_part_enable->setVisible(m_reserved);
  // As the burn reads the line: only a sixth and last field "True".
  ui->checkBox_reserved_part_enable->setChecked(any && sfc_partition::reserved(f));
  m_given_line = f.join(QLatin1Char(','));
  m_shown_at_start = shown();
  m_edited = false;
}

QStringList Dialog_spipartition::shown() const {
  return {ui->lineEdit_spipartition_name->text(),
          ui->comboBox_spipartition_offset->currentText(),
          ui->lineEdit_spipartition_size->text(),
          ui->lineEdit_spipartition_flags->text(),
          ui->comboBox_spipartition_mode->currentText(),
          ui->checkBox_reserved_part_enable->isChecked() ? QStringLiteral("True") : QStringLiteral("False")};
}

void Dialog_spipartition::on_pushButton_ok_clicked() {
  const QStringList now = shown();
  m_edited = now != m_shown_at_start;
  // A partition being changed that OK leaves as it was keeps its line as it
  // is, spelled as it is (a keyword offset, a manager mode or a reserved
  // field the dialog would write otherwise), even where the burn refuses it.
  if (m_keep && !m_edited) {
    m_result_text = m_given_line;
    accept();
    return;
  }
  const QString name = ui->lineEdit_spipartition_name->text();
  QString offset = ui->comboBox_spipartition_offset->currentText();
  const QString size = ui->lineEdit_spipartition_size->text();
  const QString flags = ui->lineEdit_spipartition_flags->text();
  if (name.isEmpty() || offset.isEmpty() || size.isEmpty()) return;
  // A "," inside a field would split the partition line into other fields.
  for (const QString &field : {name, offset, size, flags}) {
    if (field.contains(QLatin1Char(','))) {
      editor_prompts().warning(nullptr, tr("Warning"), tr("A partition field cannot contain \",\"!"));
      return;
    }
  }
  for (int k = 0; k < 3; ++k)
    if (offset == QLatin1String(kOffsetKeywords[k])) offset = QString::number(-1 - k);
  m_result_text = name + QLatin1Char(',') + offset + QLatin1Char(',') + size + QLatin1Char(',') + flags +
                  QLatin1Char(',') + ui->comboBox_spipartition_mode->currentText();
  // An unclear reserved field is shown as the burn reads it, not reserved:
  // a partition changed here is written as shown ("False" then).
  const bool reserved_changed = now.last() != m_shown_at_start.last();
  if (m_reserved && (!m_keep || reserved_changed || m_unclear))
    m_result_text +=
        ui->checkBox_reserved_part_enable->isChecked() ? QStringLiteral(",True") : QStringLiteral(",False");
  else if (m_keep && !m_reserved_field.isEmpty())
    m_result_text += QLatin1Char(',') + m_reserved_field.join(QLatin1Char(','));
  accept();
}

void Dialog_spipartition::on_pushButton_cancel_clicked() { reject(); }
