#include "Policy.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QTableWidget>
#include <QToolButton>

#include "EditorPrompts.h"
#include "EditorWidgets.h"
#include "INIArgument.h"
#include "InfoType.h"
#include "ModuleBase.h"
#include "ModuleInterface.h"
#include "PolicyDialogs.h"
#include "PolicyKeys.h"
#include "PolicyOps.h"
#include "PolicyText.h"

namespace {

bool uses_nand_partitions(int ops) { return ops == 4 || ops == 5; }
bool uses_sfc_partitions(int ops) { return ops >= 12 && ops <= 15; }

// A line edit keeps this many pixels free on each side of its text.
constexpr int kLineEditTextMargin = 2;

// The row's value widgets ask for the width of the whole text they show,
// so the table sizes their columns to show it uncut (the toolkit's own
// hints are a fixed width for a line and the list's items for a list), and
// tell the table when that text changes. The full text is also their tool
// tip.
class ValueLine : public QLineEdit {
 public:
  ValueLine() {
    connect(this, &QLineEdit::textChanged, this, [this](const QString &text) {
      setToolTip(text);
      updateGeometry();
    });
  }
  QSize sizeHint() const override {
    const QSize hint = QLineEdit::sizeHint();
    ensurePolished();
    const QMargins text_margins = textMargins();
    const QMargins margins = contentsMargins();
    // As the toolkit computes its hint, with the text (and the cursor) in
    // place of its fixed width.
    const int width = fontMetrics().horizontalAdvance(text()) + 1 + 2 * kLineEditTextMargin + text_margins.left() +
                      text_margins.right() + margins.left() + margins.right();
    QStyleOptionFrame option;
    initStyleOption(&option);
    const int needed =
        style()->sizeFromContents(QStyle::CT_LineEdit, &option, QSize(width, hint.height()), this).width();
    return QSize(qMax(hint.width(), needed), hint.height());
  }
};

// A list of fixed entries, or, when `editable`, a list whose text is typed
// or set (followed through its line edit, whose signals are not blocked
// with the list's).
class ValueList : public QComboBox {
 public:
  explicit ValueList(bool editable) {
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    if (!editable) return;
    setEditable(true);
    connect(lineEdit(), &QLineEdit::textChanged, this, [this](const QString &text) {
      setToolTip(text);
      updateGeometry();
    });
  }
  QSize sizeHint() const override {
    const QSize hint = QComboBox::sizeHint();
    ensurePolished();
    int width = fontMetrics().horizontalAdvance(currentText());
    // An editable list shows its text in a line edit, with its margins and
    // the cursor.
    if (isEditable()) width += 2 * kLineEditTextMargin + 1;
    QStyleOptionComboBox option;
    initStyleOption(&option);
    const int needed =
        style()->sizeFromContents(QStyle::CT_ComboBox, &option, QSize(width, hint.height()), this).width();
    return QSize(qMax(hint.width(), needed), hint.height());
  }
};

}  // namespace

const QStringList &Policy::keyNames() {
  static const QStringList names{policy_keys::kEnabled, policy_keys::kAttribute, policy_keys::kLabel,
                                 policy_keys::kOffset,  policy_keys::kOps,       policy_keys::kType,
                                 policy_keys::kZip};
  return names;
}

const QStringList &Policy::opsNames() {
  static const QStringList names = [] {
    QStringList out;
    for (const PolicyOpsRow &row : PolicyOpsTable) out << QLatin1String(row.name);
    return out;
  }();
  return names;
}

Policy::Policy(QTableWidget *table, INIArgument *board, INIArgument *rules, int index, int new_row,
               ChangeTracker *tracker)
    : m_table(table),
      m_board(board),
      m_enabled(new QCheckBox),
      m_label(new ValueList(true)),
      m_type(new ValueList(false)),
      m_ops(new ValueList(false)),
      m_offset(new ValueList(true)),
      m_attribute(new ValueLine),
      m_setting(new QToolButton),
      m_otp(new Dialog_YJ_OEM_OTP(table)),
      m_epd(new DialogEPD(table)),
      m_i2c(new AddI2CDialog(table)),
      m_serial(new Dialog_Serial_Number(table, rules)),
      m_mac(new Dialog_MAC(table)),
      m_index(index) {
  m_enabled->setObjectName(QStringLiteral("checkBox_enabled"));
  m_label->setObjectName(QStringLiteral("comboBox_label"));
  m_type->setObjectName(QStringLiteral("comboBox_type"));
  m_ops->setObjectName(QStringLiteral("comboBox_ops"));
  m_offset->setObjectName(QStringLiteral("comboBox_offset"));
  m_attribute->setObjectName(QStringLiteral("lineEdit_attribute"));
  m_setting->setObjectName(QStringLiteral("toolButton_setting"));
  setupRow();
  if (new_row == 0) load(tracker);
}

Policy::~Policy() {
  delete m_enabled;
  delete m_label;
  delete m_type;
  delete m_ops;
  delete m_offset;
  delete m_attribute;
  delete m_setting;
  delete m_otp;
  delete m_epd;
  delete m_i2c;
  delete m_serial;
  delete m_mac;
}

void Policy::setupRow() {
  // The table grows when the rows outnumber its rows.
  if (m_table->rowCount() <= m_index) m_table->setRowCount(m_index + 1);
  m_table->setCellWidget(m_index, 0, m_enabled);
  m_table->setCellWidget(m_index, 1, m_label);
  m_table->setCellWidget(m_index, 2, m_type);
  m_table->setCellWidget(m_index, 3, m_ops);
  m_table->setCellWidget(m_index, 4, m_offset);
  m_table->setCellWidget(m_index, 5, m_attribute);
  m_table->setCellWidget(m_index, 6, m_setting);

  connect(m_enabled, &QCheckBox::clicked, this, &Policy::on_checkBox_enabled_clicked);
  connect(m_label, &QComboBox::currentTextChanged, this, &Policy::on_comboBox_label_currentTextChanged);
  connect(m_type, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          &Policy::on_comboBox_type_currentIndexChanged);
  connect(m_ops, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          &Policy::on_comboBox_ops_currentIndexChanged);
  connect(m_offset, &QComboBox::currentTextChanged, this, &Policy::on_comboBox_offset_currentTextChanged);
  connect(m_setting, &QToolButton::clicked, this, &Policy::on_toolButton_setting_clicked);

  m_ops->addItems(opsNames());
  // The kinds the list offers, in the kind table's order; each item holds
  // its kind's code.
  for (int i = 0; i < kPolicyKindCount; ++i) {
    const PolicyKind &kind = PolicyKindTable[i];
    if (kind.offered)
      m_type->addItem(QCoreApplication::translate("Policy", kind.name), QString::number(kind.code));
  }

  m_label->setEditable(true);
  m_offset->setEditable(true);
  m_enabled->setChecked(false);
  m_label->setEditText(QStringLiteral("label%1").arg(m_index + 1));
  m_offset->setEditText(QStringLiteral("0x%1").arg(policy_keys::kDefaultOffset, 0, 16));
  m_ops->setCurrentIndex(0);
  m_type->setCurrentIndex(0);
  m_setting->setText(QStringLiteral("..."));
  m_attribute->clear();
  m_last_path.clear();
  m_offset->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("(0x[0-9a-fA-F]{16})")), m_offset));
}

void Policy::clearLists() {
  m_has_partitions = false;
  m_partitions.clear();
  m_segments.clear();
  m_label->clear();
  m_label->setEditText(QString());
  m_offset->clear();
}

void Policy::fillPartitions(int ops) {
  const QString module_name = uses_nand_partitions(ops) ? policy_keys::kNandModule : policy_keys::kSfcModule;
  ModuleBase *medium = module_registry().value(module_name, nullptr);
  if (medium == nullptr) return;
  QByteArray name = opsNames().value(ops).toLatin1();
  QMap<QString, QString> *map = nullptr;
  medium->getInfo(&map, INFO_PARTITIONS, name.data());
  if (map == nullptr) return;
  // The module rebuilds its map at the next request: the row keeps a copy.
  m_partitions = *map;
  m_has_partitions = true;
  m_label->addItems(m_partitions.keys());
}

QStringList Policy::efuseSegments() const {
  ModuleBase *efuse = module_registry().value(policy_keys::kEfuseModule, nullptr);
  if (efuse == nullptr) return QStringList();
  QStringList *names = nullptr;
  const int n = efuse->getInfo(&names, INFO_EFUSE_SEGMENTS, nullptr);
  if (n <= 0 || names == nullptr) return QStringList();
  return names->mid(0, n);
}

void Policy::on_checkBox_enabled_clicked(bool) {}

void Policy::on_comboBox_label_currentTextChanged(const QString &text) {
  if (m_has_partitions && m_partitions.contains(text)) m_offset->setEditText(m_partitions.value(text));
}

void Policy::on_comboBox_type_currentIndexChanged(int) {
  const QString label = m_label->currentText();
  {
    const QSignalBlocker block(m_label);
    m_label->clear();
  }
  m_label->setEditable(true);
  m_label->setEditText(label);
  // A kind whose attribute is a file path takes it typed; the others get it
  // from their setting (or do not use it).
  const PolicyKind *kind = policy_kind(typeCode());
  m_attribute->setEnabled(kind != nullptr && kind->typed_attribute);
  m_ops->setEnabled(true);
}

void Policy::on_comboBox_ops_currentIndexChanged(int index) {
  clearLists();
  if (uses_nand_partitions(index) || uses_sfc_partitions(index)) {
    fillPartitions(index);
  } else if (index == kOpsEfuse) {
    const QStringList names = efuseSegments();
    if (!names.isEmpty()) {
      m_segments = names;
      {
        const QSignalBlocker block(m_offset);
        m_offset->addItems(names);
      }
      m_label->setEditText(m_offset->currentText());
    } else {
      // No segment to name: the row has no offset until one exists.
      const QSignalBlocker block(m_offset);
      m_offset->setEditText(QString());
    }
  }
}

void Policy::on_comboBox_offset_currentTextChanged(const QString &text) {
  if (m_ops->currentIndex() == kOpsEfuse) m_label->setEditText(text);
}

QString Policy::storedFilePath(const QString &chosen) {
  // A file inside the work directory is named relative to it, so a station
  // copied elsewhere burns its own files. The burn takes a relative path
  // from the core's current directory, which is the work directory only when
  // the core runs in it: the path is made relative only while the work
  // directory is the editor's current directory too (the station the editor
  // and the core are started in), and kept as chosen otherwise.
  const QFileInfo file(chosen);
  if (chosen.isEmpty() || !file.isAbsolute()) return chosen;
  const QString work = QDir(get_config_path()).canonicalPath();
  if (work.isEmpty() || work != QDir::current().canonicalPath()) return chosen;
  // The file's folder is resolved, not the file: a link kept in the work
  // directory is named as it is there.
  const QString folder = QDir(file.absolutePath()).canonicalPath();
  if (folder.isEmpty()) return chosen;
  const QString relative = QDir(work).relativeFilePath(folder + QLatin1Char('/') + file.fileName());
  if (relative == QLatin1String("..") || relative.startsWith(QLatin1String("../")) || QDir::isAbsolutePath(relative))
    return chosen;
  return relative;
}

void Policy::on_toolButton_setting_clicked() {
  const PolicyKind *kind = policy_kind(typeCode());
  switch (kind != nullptr ? kind->setting : PolicySetting::None) {
    case PolicySetting::OpenFile: {
      if (m_last_path.isEmpty()) m_last_path = m_attribute->text();
      const QString chosen = editor_prompts().getOpenFileName(m_table, QString(), m_last_path, QString());
      if (!chosen.isEmpty()) {
        m_attribute->setText(storedFilePath(chosen));
        m_last_path = chosen;
      }
      break;
    }
    case PolicySetting::OtpRecord:
      m_otp->load(m_attribute->text());
      if (editor_prompts().exec(m_otp) == QDialog::Accepted) m_attribute->setText(m_otp->result());
      break;
    case PolicySetting::I2cScript:
      m_i2c->load(m_attribute->text());
      if (editor_prompts().exec(m_i2c) == QDialog::Accepted)
        m_attribute->setText(
            QStringList{m_i2c->clock(), m_i2c->data(), m_i2c->device(), m_i2c->registers()}.join(QLatin1Char('|')));
      break;
    case PolicySetting::FirmwareSelect:
      m_epd->show();
      break;
    case PolicySetting::SerialNumber:
      m_serial->load(m_attribute->text());
      if (editor_prompts().exec(m_serial) == QDialog::Accepted) m_attribute->setText(m_serial->result());
      break;
    case PolicySetting::MacAddress:
      m_mac->load(m_attribute->text());
      if (editor_prompts().exec(m_mac) == QDialog::Accepted) m_attribute->setText(m_mac->result());
      break;
    case PolicySetting::SaveFile: {
      // A cancelled chooser keeps the file the row names.
      const QString chosen =
          editor_prompts().getSaveFileName(nullptr, tr("Save File"), QStringLiteral("./"), tr("File (*.*)"));
      if (!chosen.isEmpty()) m_attribute->setText(storedFilePath(chosen));
      break;
    }
    case PolicySetting::None:
      gmi_debug(QStringLiteral("Don't do anything!"));
      break;
  }
}

void Policy::showType(const QString &text) {
  bool ok = false;
  const int code = text.trimmed().toInt(&ok);
  const PolicyKind *kind = ok ? policy_kind(code) : nullptr;
  // A code is looked up as the burn reads it (blanks around it do not
  // count); a valid kind the list lacks is shown by its name.
  if (kind != nullptr)
    select_stored_text(m_type, QString::number(code), QString(), QCoreApplication::translate("Policy", kind->name));
  else
    select_stored_text(m_type, text);
}

void Policy::load(ChangeTracker *tracker) {
  const QString group = policy_keys::item_group(m_index);
  m_stored = Stored();
  m_stored.loaded = true;
  // Every key of the section is read once: what fills the widgets is what
  // the tracker records. k: the texts by lower-case name (the lower-case
  // spelling first, as a lookup of that name finds it).
  QMap<QString, QString> k;
  for (const QString &key : m_board->keys(group)) {
    const QVariant v = tracker != nullptr ? tracker->read(m_board, group, key) : m_board->value(group, key);
    const StoredText text = StoredText::of(v);
    if (!text.present) continue;
    m_stored.keys.append(qMakePair(key, text));
    if (!k.contains(key.toLower()) || key == key.toLower()) k.insert(key.toLower(), text.text);
  }
  m_has_partitions = false;
  m_partitions.clear();

  int ops = -1;
  if (k.contains(policy_keys::kOps)) {
    bool ok = false;
    ops = k.value(policy_keys::kOps).section(QLatin1Char(','), 0, 0).trimmed().toInt(&ok);
    if (!ok) ops = 0;
  }
  {
    const QSignalBlocker block(m_ops);
    if (uses_nand_partitions(ops) || uses_sfc_partitions(ops)) fillPartitions(ops);
    // The burn list holds a row enabled when the key reads as a non-zero
    // integer, and an absent key as its default.
    m_enabled->setChecked(k.contains(policy_keys::kEnabled) ? ini::to_int(k.value(policy_keys::kEnabled)) != 0
                                                            : policy_keys::kDefaultEnabled);
    if (k.contains(policy_keys::kLabel)) m_label->setEditText(k.value(policy_keys::kLabel));
    if (ops >= 0 && ops < kOpsCount) m_ops->setCurrentIndex(ops);
    // A kind the list does not offer (the register kind) is shown as not in
    // the list; its stored code is kept at save.
    if (k.contains(policy_keys::kType)) showType(k.value(policy_keys::kType));
    const QStringList names = ops == kOpsEfuse ? efuseSegments() : QStringList();
    if (!names.isEmpty()) {
      m_segments = names;
      {
        const QSignalBlocker block_offset(m_offset);
        m_offset->clear();
        m_offset->addItems(names);
      }
      quint64 segment = 0;
      const QString stored = k.value(policy_keys::kOffset);
      if (!policy_text::hex(stored, quint64(names.size()), &segment) || segment >= quint64(names.size())) segment = 0;
      m_offset->setCurrentIndex(int(segment));
      {
        const QSignalBlocker block_label(m_label);
        m_label->clear();
      }
      m_label->setEditText(m_offset->currentText());
    } else if (k.contains(policy_keys::kOffset)) {
      const QSignalBlocker block_offset(m_offset);
      m_offset->setEditText(k.value(policy_keys::kOffset));
    }
    if (k.contains(policy_keys::kAttribute)) m_attribute->setText(k.value(policy_keys::kAttribute));
  }
  m_stored.shown = values();
}

Policy::Values Policy::values() const {
  Values v;
  v.enabled = m_enabled->isChecked();
  v.label = m_label->currentText();
  v.type = selected_value(m_type);
  v.ops = m_ops->currentIndex();
  v.offset = offsetText();
  v.offset_index = m_offset->currentIndex();
  v.offset_box = m_offset->currentText();
  v.attribute = m_attribute->text();
  return v;
}

void Policy::apply(const Values &v) {
  const QSignalBlocker block(m_ops);
  m_enabled->setChecked(v.enabled);
  if (v.type.isNull())
    m_type->setCurrentIndex(-1);
  else
    showType(v.type);
  m_ops->setCurrentIndex(v.ops);
  const QSignalBlocker block_label(m_label);
  const QSignalBlocker block_offset(m_offset);
  clearLists();
  if (uses_nand_partitions(v.ops) || uses_sfc_partitions(v.ops)) fillPartitions(v.ops);
  const QStringList names = v.ops == kOpsEfuse ? efuseSegments() : QStringList();
  if (!names.isEmpty()) {
    m_segments = names;
    m_offset->addItems(names);
    m_offset->setCurrentIndex(v.offset_index >= 0 && v.offset_index < names.size() ? v.offset_index : 0);
  } else {
    m_offset->setEditText(v.offset_box);
  }
  m_label->setEditText(v.label);
  m_attribute->setText(v.attribute);
}

void Policy::swap(Policy *first, Policy *second) {
  const Values a = first->values();
  const Values b = second->values();
  first->apply(b);
  second->apply(a);
  std::swap(first->m_stored, second->m_stored);
}

bool Policy::checkOffset() const {
  if (!m_offset->currentText().isEmpty()) return true;
  editor_prompts().warning(nullptr, tr("Warning"), tr("The offset value cannot be empty."));
  return false;
}

QList<QPair<QString, StoredText>> Policy::keyTexts() const {
  const Values now = values();
  const Values &was = m_stored.shown;
  const bool loaded = m_stored.loaded;
  const int ops = now.ops >= 0 && now.ops < kOpsCount ? now.ops : 0;
  struct Known {
    QString key;
    bool changed;
    StoredText text;
  };
  // Only a file row names a package entry: its zip key follows a change of
  // the row's type or file.
  const bool zip_changed = !loaded || now.type != was.type || now.attribute != was.attribute;
  // In the order a new row writes them (keyNames()).
  const QList<Known> known{
      {policy_keys::kEnabled, !loaded || now.enabled != was.enabled,
       StoredText::with(now.enabled ? QStringLiteral("1") : QStringLiteral("0"))},
      {policy_keys::kAttribute, !loaded || now.attribute != was.attribute, StoredText::with(now.attribute)},
      {policy_keys::kLabel, !loaded || now.label != was.label, StoredText::with(now.label)},
      {policy_keys::kOffset, !loaded || now.offset != was.offset, StoredText::with(now.offset)},
      {policy_keys::kOps, !loaded || now.ops != was.ops,
       StoredText::with(
           QStringLiteral("%1,%2,%3").arg(ops).arg(PolicyOpsTable[ops].medium).arg(PolicyOpsTable[ops].sub))},
      {policy_keys::kType, !loaded || now.type != was.type, StoredText::with(now.type)},
      {policy_keys::kZip, zip_changed,
       typeCode() == PolicyType::FILE && now.attribute.contains(QLatin1Char('|'))
           ? StoredText::with(QString::number(policy_keys::kZipPackageEntry))
           : StoredText::absent()}};
  const auto find = [&known](const QString &lower) -> const Known * {
    for (const Known &k : known)
      if (k.key == lower) return &k;
    return nullptr;
  };
  QList<QPair<QString, StoredText>> out;
  QStringList seen;
  for (const QPair<QString, StoredText> &stored : m_stored.keys) {
    const QString lower = stored.first.toLower();
    if (seen.contains(lower)) continue;
    seen.append(lower);
    const Known *k = find(lower);
    out.append(k != nullptr && k->changed ? qMakePair(stored.first, k->text) : stored);
  }
  for (const Known &k : known)
    if (k.changed && !seen.contains(k.key)) out.append(qMakePair(k.key, k.text));
  return out;
}

void Policy::setLocked(bool locked) {
  m_label->setEnabled(!locked);
  m_type->setEnabled(!locked);
  m_ops->setEnabled(!locked);
  m_offset->setEnabled(!locked);
  m_otp->setLocked(locked);
}

bool Policy::isEnabled() const { return m_enabled->isChecked(); }
int Policy::typeCode() const {
  bool ok = false;
  const int code = selected_value(m_type).toInt(&ok);
  return ok ? code : -1;
}
QList<QWidget *> Policy::widgets() const {
  return {m_enabled, m_label, m_type, m_ops, m_offset, m_attribute, m_setting};
}
int Policy::opsIndex() const { return m_ops->currentIndex(); }
QString Policy::labelText() const { return m_label->currentText(); }
QString Policy::attributeText() const { return m_attribute->text(); }

QString Policy::offsetText() const {
  // An efuse row names its segment by index, written in hexadecimal as the
  // burn list reads every offset.
  if (m_ops->currentIndex() == kOpsEfuse && !m_segments.isEmpty() && m_offset->currentIndex() >= 0)
    return QString::number(m_offset->currentIndex(), 16);
  return m_offset->currentText();
}
