/*
 * Connects a three-column table of key, value and unit labels to a chip-family creator.
 * loadParamFile picks or makes the creator and reads the chip file, overlaying each parameter with
 * the text the change tracker holds. reload fills the rows from the creator's parameter lines, and
 * a clicked row opens the shared dialog, whose result OnRowChange writes back into the labels and
 * the creator. declare and hasEdits tie the shown file into the tracker, and both treat an empty
 * m_path as no file shown.
 */
#include "DDRParamManager.h"

#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>

#include "ChangeTracker.h"
#include "DDRKeys.h"
#include "DDRFamilyCreator.h"
#include "DDRParamDialog.h"
#include "DDRParamObject.h"
#include "EditorPrompts.h"
#include "EditorWidgets.h"
#include "ddr_family.h"

DDRParamManager::DDRParamManager(QWidget *form, QTableWidget *table, INIArgument *board, ChangeTracker *tracker)
    : m_table(table), m_board(board), m_parent(form), m_tracker(tracker) {
  m_table->setColumnCount(3);
  m_table->setRowCount(0);
  fit_columns(m_table);
  retranslate();
  // A click on any column opens that row's editor.
  connect(m_table, &QTableWidget::cellClicked, this, &DDRParamManager::OnSelectItem);
}

DDRParamManager::~DDRParamManager() {
  // The manager owns the dialog and every creator it made.
  delete m_dialog;
  qDeleteAll(m_creators);
}

void DDRParamManager::retranslate() {
  m_table->setHorizontalHeaderLabels({tr("key"), tr("value"), tr("unit")});
  if (m_dialog != nullptr) m_dialog->retranslate();
}

bool DDRParamManager::loadParamFile(int version, int type, const QString &path) {
  const ddr_family &family = ddr_family::of(version);
  m_current = nullptr;
  // Creators are matched by the identity of the family object, so each family gets at most one
  // creator, which is reused across chip files.
  for (DDRFamilyCreator *creator : qAsConst(m_creators))
    if (&creator->family() == &family) m_current = creator;
  if (m_current == nullptr) {
    m_current = new DDRFamilyCreator(m_board, family);
    m_creators.append(m_current);
  }
  // Cleared before any check, so a failed load leaves no chip file for declare, hasEdits or
  // reload.
  m_path.clear();
  // The creator's load ends the process on a missing or unreadable file;
  // the editor reports it and goes on.
  const QString refusal = INIArgument::openRefusal(path);
  if (!refusal.isEmpty()) {
    editor_prompts().warning(m_parent, tr("Error"), refusal);
    return false;
  }
  if (m_current->load_param_file(type, path.toUtf8()) != 0) return false;
  // The table shows the texts the tracker records.
  m_chip.setFile(path);
  DDRParamObject *param = m_current->param();
  // A parameter the tracker holds an unsaved edit for shows that edit rather than the file's text.
  for (const QByteArray &name : param->params().keys())
    param->set_param_text(name,
                          ini::to_text(m_tracker->read(&m_chip, ddr_keys::kChipGroup, QString::fromLatin1(name))));
  m_path = path;
  return true;
}

void DDRParamManager::unload() {
  m_path.clear();
  m_table->clearContents();
  m_table->setRowCount(0);
}

void DDRParamManager::declare(ChangeTracker &t) {
  if (m_path.isEmpty() || m_current == nullptr || m_current->param() == nullptr) return;
  const auto &params = m_current->param()->params();
  for (auto it = params.cbegin(); it != params.cend(); ++it)
    t.text(&m_chip, ddr_keys::kChipGroup, QString::fromLatin1(it.key()),
           QStringLiteral("%1,%2").arg(it->value).arg(QString::fromLatin1(it->unit)));
}

bool DDRParamManager::hasEdits() {
  if (m_path.isEmpty()) return false;
  // Any recorded change on the chip file's handle counts, whatever its key.
  for (const KeyChange &c : m_tracker->changes())
    if (c.ini == &m_chip) return true;
  return false;
}

void DDRParamManager::reload() {
  m_table->clearContents();
  m_table->setColumnCount(3);
  m_table->setRowCount(0);
  if (m_current == nullptr || m_path.isEmpty()) return;
  char buffer[100];
  // A null handle starts the walk and a null result ends it; each call leaves the next line in
  // buffer, and that line becomes one table row.
  void *handle = m_current->get_param_line(nullptr, buffer, sizeof(buffer));
  while (handle != nullptr) {
    const int row = m_table->rowCount();
    m_table->insertRow(row);
    setRow(row, QByteArray(buffer));
    handle = m_current->get_param_line(handle, buffer, sizeof(buffer));
  }
}

void DDRParamManager::setRow(int row, const QByteArray &line) {
  const QList<QByteArray> fields = line.split(',');
  // A line with fewer than three comma-separated fields gets empty labels for the rest; fields
  // after the third are dropped.
  for (int column = 0; column < 3; ++column)
    m_table->setCellWidget(row, column, new QLabel(QString::fromLatin1(fields.value(column))));
}

void DDRParamManager::OnSelectItem(int row, int col) {
  Q_UNUSED(col)
  if (m_dialog == nullptr) {
    m_dialog = new DDRParamDialog(m_parent);
    m_dialog->setModal(true);
    connect(m_dialog, &DDRParamDialog::Changed, this, &DDRParamManager::OnRowChange);
  }
  QStringList data;
  for (int column = 0; column < 3; ++column) {
    auto *label = qobject_cast<QLabel *>(m_table->cellWidget(row, column));
    // A cell without a label gives an empty field.
    data.append(label == nullptr ? QString() : label->text());
  }
  m_dialog->Show(row, data);
  editor_prompts().exec(m_dialog);
}

void DDRParamManager::OnRowChange(int row, QStringList data) {
  for (int column = 0; column < 3; ++column) {
    auto *label = qobject_cast<QLabel *>(m_table->cellWidget(row, column));
    if (label != nullptr) label->setText(data.value(column));
  }
  // Without a creator, only the labels change.
  if (m_current == nullptr) return;
  // The name, value and unit are joined as "name,value,unit" in Latin-1 and cut to 199 bytes
  // before the creator takes them.
  QByteArray text = data.value(0).toLatin1() + ',' + data.value(1).toLatin1() + ',' + data.value(2).toLatin1();
  text = text.left(199);
  m_current->set_param_line(text.data(), text.size());
}
