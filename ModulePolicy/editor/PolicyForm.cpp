#include "PolicyForm.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QTableWidget>
#include <QVBoxLayout>

#include "EditorPrompts.h"
#include "INIArgument.h"
#include "ImageMerge.h"
#include "ModulePolicy.h"
#include "PackageCreation.h"
#include "Policy.h"
#include "PolicyGroups.h"
#include "PolicyText.h"
#include "EditorWidgets.h"

namespace {

constexpr int kFirstRows = 30;

QString policy_group(int n) { return QStringLiteral("policy%1").arg(n); }

quint64 hex_or_zero(const QString &text, quint64 max) {
  quint64 value = 0;
  return policy_text::hex(text, max, &value) ? value : 0;
}

bool is_serial_flash(int ops) { return ops >= 12 && ops <= 15; }

}  // namespace

PolicyForm::PolicyForm(ModulePolicy *module, INIArgument *rules, QWidget *parent)
    : QWidget(parent),
      m_module(module),
      m_current(&current_config),
      m_board(&board_config),
      m_firmware(&firmware_config),
      m_rules(rules) {
  setupUi();
  tableWidget_policy->clear();
  tableWidget_policy->setColumnCount(7);
  tableWidget_policy->setRowCount(kFirstRows);
  tableWidget_policy->setHorizontalHeaderLabels(
      {QString(), tr("label"), tr("type"), tr("ops"), tr("offset"), tr("attribute"), tr("setting")});
  fit_columns(tableWidget_policy);
  reload();
  lineEdit_nor_id->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("(0x[0-9a-fA-F]{8})")), lineEdit_nor_id));
  QMetaObject::connectSlotsByName(this);
}

PolicyForm::~PolicyForm() { deleteRows(); }

void PolicyForm::setupUi() {
  setObjectName(QStringLiteral("PolicyForm"));
  tableWidget_policy = new QTableWidget(this);
  tableWidget_policy->setObjectName(QStringLiteral("tableWidget_policy"));
  auto button = [this](const char *name) {
    auto *b = new QPushButton(this);
    b->setObjectName(QLatin1String(name));
    return b;
  };
  pushButton_policy_add = button("pushButton_policy_add");
  pushButton_policy_delete = button("pushButton_policy_delete");
  pushButton_policy_up = button("pushButton_policy_up");
  pushButton_policy_down = button("pushButton_policy_down");
  pushButton_policy_image_merge = button("pushButton_policy_image_merge");
  pushButton_policy_compress_tozip = button("pushButton_policy_compress_tozip");
  label_nor_id = new QLabel(this);
  label_nor_id->setObjectName(QStringLiteral("label_nor_id"));
  lineEdit_nor_id = new QLineEdit(this);
  lineEdit_nor_id->setObjectName(QStringLiteral("lineEdit_nor_id"));
  label_info_pos = new QLabel(this);
  label_info_pos->setObjectName(QStringLiteral("label_info_pos"));
  lineEdit_info_pos = new QLineEdit(this);
  lineEdit_info_pos->setObjectName(QStringLiteral("lineEdit_info_pos"));

  auto *buttons = new QHBoxLayout;
  buttons->addWidget(pushButton_policy_add);
  buttons->addWidget(pushButton_policy_delete);
  buttons->addWidget(pushButton_policy_up);
  buttons->addWidget(pushButton_policy_down);
  buttons->addStretch();
  buttons->addWidget(label_nor_id);
  buttons->addWidget(lineEdit_nor_id);
  buttons->addWidget(label_info_pos);
  buttons->addWidget(lineEdit_info_pos);
  buttons->addWidget(pushButton_policy_image_merge);
  buttons->addWidget(pushButton_policy_compress_tozip);
  auto *layout = new QVBoxLayout(this);
  layout->addWidget(tableWidget_policy);
  layout->addLayout(buttons);
  retranslate();
}

void PolicyForm::retranslate() {
  pushButton_policy_add->setText(tr("Add"));
  pushButton_policy_delete->setText(tr("Delete"));
  pushButton_policy_up->setText(tr("Up"));
  pushButton_policy_down->setText(tr("Down"));
  label_nor_id->setText(tr("Nor ID:"));
  label_info_pos->setText(tr("Info offset:"));
  pushButton_policy_image_merge->setText(tr("Merge"));
  pushButton_policy_compress_tozip->setText(tr("Do Image"));
}

void PolicyForm::deleteRows() {
  qDeleteAll(m_rows);
  m_rows.clear();
}

void PolicyForm::reload() {
  deleteRows();
  tableWidget_policy->clearContents();
  const int count = ini::to_int(m_board->value(QStringLiteral("policy"), QStringLiteral("policy_count")));
  // One row per stored group up to the last one present: a count beyond
  // them is reported, not turned into rows.
  const int rows = policy_rows_present(present_policy_groups(m_board), count);
  if (rows < count)
    qCWarning(lcPolicy).noquote() << QStringLiteral(
                                         "policy_count is %1, but the board file's policy groups end before "
                                         "policy%2: %2 rows are shown")
                                         .arg(count)
                                         .arg(rows);
  m_loaded_count = rows;
  for (int i = 0; i < rows; ++i) m_rows.append(new Policy(tableWidget_policy, m_module, m_board, m_rules, i, 0));
}

void PolicyForm::on_pushButton_policy_add_clicked() {
  m_rows.append(new Policy(tableWidget_policy, m_module, m_board, m_rules, m_rows.size(), 1));
}

void PolicyForm::on_pushButton_policy_delete_clicked() {
  const int r = tableWidget_policy->currentRow();
  if (m_rows.isEmpty() || r < 0 || r >= m_rows.size()) return;
  for (int i = r + 1; i < m_rows.size(); ++i) m_rows.at(i)->setIndex(i - 1);
  delete m_rows.takeAt(r);
  tableWidget_policy->removeRow(r);
  tableWidget_policy->selectRow(r > 0 ? r - 1 : 0);
}

void PolicyForm::on_pushButton_policy_up_clicked() {
  const int r = tableWidget_policy->currentRow();
  if (r < 1 || r >= m_rows.size()) return;
  Policy::swap(m_rows.at(r), m_rows.at(r - 1));
  tableWidget_policy->selectRow(r - 1);
}

void PolicyForm::on_pushButton_policy_down_clicked() {
  const int r = tableWidget_policy->currentRow();
  if (r < 0 || r >= m_rows.size() - 1) return;
  Policy::swap(m_rows.at(r), m_rows.at(r + 1));
  tableWidget_policy->selectRow(r + 1);
}

bool PolicyForm::save() {
  // Every row is checked before a section is removed: a bad row loses no row.
  for (Policy *row : m_rows)
    if (!row->checkOffset()) return false;
  bool unchanged = m_rows.size() == m_loaded_count;
  for (Policy *row : m_rows) unchanged = unchanged && row->isUnchanged();
  if (unchanged) return true;

  const QString policy = QStringLiteral("policy");
  const int old = ini::to_int(m_board->value(policy, QStringLiteral("policy_count")));
  // The sections the rows write are removed too, so no stale key survives;
  // of the stored count only the groups present are removed.
  const int stored = policy_rows_present(present_policy_groups(m_board), old);
  for (int i = 0; i < qMax(stored, m_rows.size()); ++i) m_board->remove(policy_group(i));
  bool result = true;
  for (Policy *row : m_rows)
    if (!row->save()) {
      result = false;
      break;
    }
  m_board->setValue(policy, QStringLiteral("policy_count"), QString::number(m_rows.size()));
  return result;
}

bool PolicyForm::check(const QMap<qint64, qint64> *partitions) {
  if (partitions == nullptr) {
    editor_prompts().warning(nullptr, tr("Warning"), tr("Not found partition information."));
    return false;
  }
  for (int i = 0; i < m_rows.size(); ++i) {
    const Policy *row = m_rows.at(i);
    if (!row->isEnabled() || row->attributeText().isEmpty() || row->typeIndex() != 0 ||
        !is_serial_flash(row->opsIndex()))
      continue;
    const qint64 offset = qint64(qint32(quint32(hex_or_zero(row->offsetText(), 0xFFFFFFFFull))));
    const QFileInfo file(row->attributeText());
    const qint64 size = file.exists() ? file.size() : 0;
    for (auto p = partitions->cbegin(); p != partitions->cend(); ++p) {
      if (offset < p.key() || offset >= p.key() + p.value()) continue;
      if (offset + size > p.key() + p.value()) {
        editor_prompts().warning(nullptr, tr("Warning"),
                                 tr("Policy(%1) selected the file size beyond reserved.").arg(i + 1));
        return false;
      }
      break;
    }
  }
  return true;
}

void PolicyForm::setLocked(bool locked) {
  pushButton_policy_add->setEnabled(!locked);
  pushButton_policy_delete->setEnabled(!locked);
  pushButton_policy_up->setEnabled(!locked);
  pushButton_policy_down->setEnabled(!locked);
  for (Policy *row : m_rows) row->setLocked(locked);
}

QStringList PolicyForm::enabledLabels() const {
  QStringList out;
  for (const Policy *row : m_rows)
    if (row->isEnabled()) out << row->labelText();
  return out;
}

int PolicyForm::enabledCount() const {
  int n = 0;
  for (const Policy *row : m_rows)
    if (row->isEnabled()) ++n;
  return n;
}

QStringList PolicyForm::enabledAttributes() const {
  QStringList out;
  for (const Policy *row : m_rows)
    if (row->isEnabled()) out << row->attributeText();
  return out;
}

void PolicyForm::on_pushButton_policy_compress_tozip_clicked() {
  QList<PackageRow> rows;
  for (int i = 0; i < m_rows.size(); ++i) {
    const Policy *row = m_rows.at(i);
    if (!row->isEnabled()) continue;
    PackageRow package_row;
    package_row.number = i + 1;
    package_row.type = row->typeIndex();
    package_row.label = row->labelText();
    package_row.attribute = row->attributeText();
    rows.append(package_row);
  }
  start_package_creation_for_rows(this, rows);
}

void PolicyForm::on_pushButton_policy_image_merge_clicked() {
  const quint32 nor_id = quint32(hex_or_zero(lineEdit_nor_id->text(), 0xFFFFFFFFull));
  const quint64 info_offset = hex_or_zero(lineEdit_info_pos->text(), 0xFFFFFFFFull);
  QList<MergeRow> rows;
  for (const Policy *row : m_rows) {
    if (!row->isEnabled() || row->typeIndex() != 0 || row->attributeText().isEmpty()) continue;
    MergeRow merge;
    merge.ops = row->opsIndex();
    merge.offset = hex_or_zero(row->offsetText(), ~quint64(0));
    merge.attribute = row->attributeText();
    rows.append(merge);
  }
  const MergeOutcome outcome = merge_policy_image(rows, nor_id, info_offset);
  editor_prompts().information(nullptr, QString(), outcome.message);
}
