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
#include "EditorWidgets.h"
#include "INIArgument.h"
#include "ImageMerge.h"
#include "PackageCreation.h"
#include "Policy.h"
#include "PolicyGroups.h"
#include "PolicyKeys.h"
#include "PolicyOps.h"
#include "PolicyText.h"

namespace {

constexpr int kFirstRows = 30;
constexpr int kAttributeColumn = 5;

quint64 hex_or_zero(const QString &text, quint64 max) {
  quint64 value = 0;
  return policy_text::hex(text, max, &value) ? value : 0;
}

bool is_serial_flash(int ops) { return ops >= 12 && ops <= 15; }

}  // namespace

PolicyForm::PolicyForm(INIArgument *rules, QWidget *parent)
    : QWidget(parent), m_board(&board_config), m_rules(rules) {
  m_tracker.setDeclare([this](ChangeTracker &t) { declare(t); });
  setupUi();
  tableWidget_policy->clear();
  tableWidget_policy->setColumnCount(7);
  tableWidget_policy->setRowCount(kFirstRows);
  tableWidget_policy->setHorizontalHeaderLabels(
      {QString(), tr("label"), tr("type"), tr("ops"), tr("offset"), tr("attribute"), tr("setting")});
  // Columns as wide as what they show; the attribute column, which holds
  // paths and values, takes the width to spare.
  fit_columns(tableWidget_policy, kAttributeColumn);
  // Every cell holds a widget: Tab moves from widget to widget, not from
  // cell to cell behind them, and the table itself is no stop of its own
  // (given the focus, it hands it to the widget of its current cell).
  tableWidget_policy->setTabKeyNavigation(false);
  tableWidget_policy->setFocusPolicy(Qt::ClickFocus);
  reload();
  lineEdit_nor_id->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("(0x[0-9a-fA-F]{8})")), lineEdit_nor_id));
  QMetaObject::connectSlotsByName(this);
}

PolicyForm::~PolicyForm() { deleteRows(); }

void PolicyForm::setupUi() {
  setObjectName(QStringLiteral("PolicyForm"));
  tableWidget_policy = named<QTableWidget>(this, "tableWidget_policy");
  pushButton_policy_add = named<QPushButton>(this, "pushButton_policy_add");
  pushButton_policy_delete = named<QPushButton>(this, "pushButton_policy_delete");
  pushButton_policy_up = named<QPushButton>(this, "pushButton_policy_up");
  pushButton_policy_down = named<QPushButton>(this, "pushButton_policy_down");
  pushButton_policy_image_merge = named<QPushButton>(this, "pushButton_policy_image_merge");
  pushButton_policy_compress_tozip = named<QPushButton>(this, "pushButton_policy_compress_tozip");
  label_nor_id = named<QLabel>(this, "label_nor_id");
  lineEdit_nor_id = named<QLineEdit>(this, "lineEdit_nor_id");
  label_info_pos = named<QLabel>(this, "label_info_pos");
  lineEdit_info_pos = named<QLineEdit>(this, "lineEdit_info_pos");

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
  m_tracker.beginLoad();
  const QVariant stored_count = m_tracker.read(m_board, policy_keys::kGroup, policy_keys::kPolicyCount);
  const int count =
      policy_text::is_absent(stored_count) ? policy_keys::kDefaultPolicyCount : ini::to_int(stored_count);
  // One row per stored group up to the last one present: a count beyond
  // them is reported, not turned into rows.
  const QList<int> present = present_policy_groups(m_board);
  const int rows = policy_rows_present(present, count);
  if (rows < count)
    qCWarning(lcPolicy).noquote() << QStringLiteral(
                                         "policy_count is %1, but the board file's policy groups end before "
                                         "policy%2: %2 rows are shown")
                                         .arg(count)
                                         .arg(rows);
  m_positions = rows;
  for (int i = 0; i < rows; ++i)
    m_rows.append(new Policy(tableWidget_policy, m_board, m_rules, i, 0, &m_tracker));
  orderFocus();

  // A row that moves takes its keys into the section it lands in: every
  // key name any section holds is recorded for every section, so a save
  // knows each one's state at load (present or not) when a row brings it.
  QMap<int, QStringList> held;
  for (int i = 0; i < rows; ++i)
    for (const auto &k : m_rows.at(i)->keyTexts()) held[i].append(k.first.toLower());
  // Sections past the rows (left over beyond the count) are cleared of
  // what a row landing there does not hold.
  for (int n : present) {
    if (n < rows) continue;
    for (const QString &key : m_board->keys(policy_keys::item_group(n))) {
      m_tracker.read(m_board, policy_keys::item_group(n), key);
      held[n].append(key.toLower());
    }
  }
  m_key_names = Policy::keyNames();
  for (const QStringList &keys : qAsConst(held))
    for (const QString &key : keys)
      if (!m_key_names.contains(key)) m_key_names.append(key);
  for (int i = 0; i < rows; ++i)
    if (!held.contains(i)) held.insert(i, QStringList());
  for (auto it = held.cbegin(); it != held.cend(); ++it)
    for (const QString &key : qAsConst(m_key_names))
      if (!it.value().contains(key)) m_tracker.read(m_board, policy_keys::item_group(it.key()), key);
  m_tracker.endLoad();
}

// What a save writes into the policy sections: the row at each position
// holds the keys of that position's section; a key the section holds that
// the row lacks goes, and so do the sections past the last row. Untouched
// keys of rows that did not move equal the stored texts and are not written;
// a section a row moved into differs where the rows differ - its counters
// too, which the save then checks against the file. A save that writes any
// of them also sets a stored count that is not the rows' count.
void PolicyForm::declare(ChangeTracker &t) {
  t.beginTogether();
  t.text(m_board, policy_keys::kGroup, policy_keys::kPolicyCount, QString::number(m_rows.size()));
  const int positions = qMax(m_rows.size(), m_positions);
  for (int i = 0; i < positions; ++i) {
    const QString group = policy_keys::item_group(i);
    QStringList held;
    if (i < m_rows.size())
      for (const QPair<QString, StoredText> &k : m_rows.at(i)->keyTexts()) {
        held.append(k.first.toLower());
        if (k.second.present)
          t.text(m_board, group, k.first, k.second.text);
        else
          t.absent(m_board, group, k.first);
      }
    for (const QString &key : qAsConst(m_key_names))
      if (!held.contains(key) && m_tracker.stored(m_board, group, key).present) t.absent(m_board, group, key);
  }
  t.endTogether();
}

void PolicyForm::on_pushButton_policy_add_clicked() {
  m_rows.append(new Policy(tableWidget_policy, m_board, m_rules, m_rows.size(), 1));
  m_positions = qMax(m_positions, m_rows.size());
  orderFocus();
}

void PolicyForm::orderFocus() {
  // The table's rows from top to bottom (each from left to right), then the
  // buttons under it from left to right: the order they are seen in.
  // Row widgets join the focus chain when they are placed in their cells,
  // after the buttons, so the chain is set here.
  QList<QWidget *> chain{tableWidget_policy};
  for (const Policy *row : qAsConst(m_rows)) chain += row->widgets();
  chain += {pushButton_policy_add,  pushButton_policy_delete,      pushButton_policy_up,
            pushButton_policy_down, lineEdit_nor_id,               lineEdit_info_pos,
            pushButton_policy_image_merge, pushButton_policy_compress_tozip};
  for (int i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain.at(i - 1), chain.at(i));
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

bool PolicyForm::checkOffsets() {
  // A row without an offset stops the save before anything is written.
  for (Policy *row : m_rows)
    if (!row->checkOffset()) return false;
  return true;
}

bool PolicyForm::check(const QMap<qint64, qint64> *partitions) {
  if (partitions == nullptr) {
    editor_prompts().warning(nullptr, tr("Warning"), tr("Not found partition information."));
    return false;
  }
  for (int i = 0; i < m_rows.size(); ++i) {
    const Policy *row = m_rows.at(i);
    if (!row->isEnabled() || row->attributeText().isEmpty() || row->typeCode() != PolicyType::FILE ||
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
    package_row.type = row->typeCode();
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
    if (!row->isEnabled() || row->typeCode() != PolicyType::FILE || row->attributeText().isEmpty()) continue;
    MergeRow merge;
    merge.ops = row->opsIndex();
    merge.offset = hex_or_zero(row->offsetText(), ~quint64(0));
    merge.attribute = row->attributeText();
    rows.append(merge);
  }
  const MergeOutcome outcome = merge_policy_image(rows, nor_id, info_offset);
  editor_prompts().information(nullptr, QString(), outcome.message);
}
