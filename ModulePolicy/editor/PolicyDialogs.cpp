/*
 * Builds the setting dialogs a policy row opens: serial number, MAC, OTP, I2C and firmware select.
 * The first four create their widgets by object name, lay them out in a grid above a right-aligned
 * OK/Cancel row, put regex validators on the fields and then let connectSlotsByName wire their
 * on_* slots. Their load(attribute) fills the fields from the row's current attribute text,
 * warning and leaving fields empty when it does not parse. Their OK slot re-checks the text
 * against the form the burn reads; a refusal warns through editor_prompts() and leaves the dialog
 * open, and a pass stores the result and accepts.
 */
#include "PolicyDialogs.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <limits>

#include "CounterAttributes.h"
#include "EditorPrompts.h"
#include "EditorWidgets.h"
#include "PolicyI2C.h"
#include "PolicyKeys.h"
#include "PolicyText.h"
#include "Policy_SN.h"

namespace {

// A full MAC is six two-digit hex octets joined by five ":", 17 characters, the limit the typing
// aid and its callers test against.
const char kMacPattern[] = "([0-9A-Fa-f]{2}[:]){5}([0-9A-Fa-f]{2})";

void set_pattern(QLineEdit *edit, const QString &pattern) {
  // The validator is parented to the field, so it is deleted with it. A
  // QRegularExpressionValidator also accepts partial input that could still grow into a match,
  // which is why each OK slot checks the whole text again.
  edit->setValidator(new QRegularExpressionValidator(QRegularExpression(pattern), edit));
}

// After two hex digits a ":" is added; deleting back over a ":" takes the
// digit before it as well. *kept is the length after the last handled edit.
QString mac_typing_aid(const QString &typed, int *kept) {
  // `kept` is only read here; the caller stores the new length after each edit, and that stored
  // length tells typing forward from deleting back.
  const int n = typed.size();
  // Past 17 characters nothing is added or removed.
  if (n > 17) return typed;
  QString text = typed;
  // Lengths 2, 5, 8, 11 and 14 are the ends of octets one to five. Example: with kept 1, typing
  // "ab" (n 2) gives "ab:"; the caller stores 3. Backspacing "ab:" to "ab" (n 2, kept 3) chops to
  // "a".
  const bool at_octet_end = n == 2 || n == 5 || n == 8 || n == 11 || n == 14;
  if (at_octet_end) {
    if (*kept < n)
      text += QLatin1Char(':');
    else
      text.chop(1);
  }
  return text;
}

// The dialog's OK and Cancel buttons, at the right. Neither is an
// auto-default button: Enter typed into a field presses neither.
QHBoxLayout *ok_cancel_row(QPushButton *ok, QPushButton *cancel) {
  // With autoDefault off, pressing Enter in a line edit does not trigger OK or Cancel.
  ok->setAutoDefault(false);
  cancel->setAutoDefault(false);
  auto *row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(ok);
  row->addWidget(cancel);
  return row;
}

// A register list: "0x..,0x..;" pairs, ending with ";". The test ends with
// success at the first empty piece.
bool is_register_list(const QString &text) {
  // Example: "0x10,0x01;" splits into "0x10,0x01" and "". The first piece has two hex parts and
  // the empty second piece ends the test with true.
  if (text.size() < 2 || !text.startsWith(QLatin1String("0x")) || !text.endsWith(QLatin1Char(';'))) return false;
  const QStringList pieces = text.split(QLatin1Char(';'));
  if (pieces.size() < 2) return false;
  // Each part must be "0x" and then any number of hex digits, so "0x" alone passes.
  static const QRegularExpression hex(QStringLiteral("\\A0x[0-9a-fA-F]*\\z"));
  for (const QString &piece : pieces) {
    if (piece.isEmpty()) return true;
    const QStringList parts = piece.split(QLatin1Char(','));
    // A piece with three or more parts passes as long as every part is hex.
    if (parts.size() < 2) return false;
    for (const QString &part : parts)
      if (!hex.match(part).hasMatch()) return false;
  }
  return true;
}

// The text of a refused count: the burn hands out no `values` with it.
QString count_refusal(const QString &count, const QString &values) {
  // The upper bound shown is the largest quint64, in decimal.
  return QCoreApplication::translate("PolicyDialogs",
                                     "The count \"%1\" leaves no %2 to hand out: the count must be a decimal "
                                     "number from 1 to %3.")
      .arg(count, values, QString::number(std::numeric_limits<quint64>::max()));
}

}  // namespace

// ---- serial number --------------------------------------------------------

Dialog_Serial_Number::Dialog_Serial_Number(QWidget *parent, INIArgument *rules) : QDialog(parent) {
  setObjectName(QStringLiteral("Dialog_Serial_Number"));
  // These object names must match the on_<name>_<signal> slots, which connectSlotsByName at the
  // end wires by name.
  checkBox_prefix = named<QCheckBox>(this, "checkBox_prefix");
  label_serial_prefix = named<QLabel>(this, "label_serial_prefix");
  lineEdit_serial_prefix = named<QLineEdit>(this, "lineEdit_serial_prefix");
  label_serial = named<QLabel>(this, "label_serial");
  lineEdit_serial = named<QLineEdit>(this, "lineEdit_serial");
  checkBox_postfix = named<QCheckBox>(this, "checkBox_postfix");
  label_serial_postfix = named<QLabel>(this, "label_serial_postfix");
  lineEdit_serial_postfix = named<QLineEdit>(this, "lineEdit_serial_postfix");
  label_serial_count = named<QLabel>(this, "label_serial_count");
  lineEdit_serial_count = named<QLineEdit>(this, "lineEdit_serial_count");
  label_serial_number = named<QLabel>(this, "label_serial_number");
  pushButton_serial_ok = named<QPushButton>(this, "pushButton_serial_ok");
  pushButton_serial_cancel = named<QPushButton>(this, "pushButton_serial_cancel");

  // Row 0 holds both check boxes, row 1 the number label across both columns, and rows 2 to 5 pair
  // each label with its field.
  auto *grid = new QGridLayout;
  grid->addWidget(checkBox_prefix, 0, 0);
  grid->addWidget(checkBox_postfix, 0, 1);
  grid->addWidget(label_serial_number, 1, 0, 1, 2);
  grid->addWidget(label_serial_prefix, 2, 0);
  grid->addWidget(lineEdit_serial_prefix, 2, 1);
  grid->addWidget(label_serial, 3, 0);
  grid->addWidget(lineEdit_serial, 3, 1);
  grid->addWidget(label_serial_postfix, 4, 0);
  grid->addWidget(lineEdit_serial_postfix, 4, 1);
  grid->addWidget(label_serial_count, 5, 0);
  grid->addWidget(lineEdit_serial_count, 5, 1);
  auto *layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addLayout(ok_cancel_row(pushButton_serial_ok, pushButton_serial_cancel));

  // Tab follows the grid: both boxes on the first line, then the fields.
  const QList<QWidget *> chain{checkBox_prefix,
                               checkBox_postfix,
                               lineEdit_serial_prefix,
                               lineEdit_serial,
                               lineEdit_serial_postfix,
                               lineEdit_serial_count,
                               pushButton_serial_ok,
                               pushButton_serial_cancel};
  // Each setTabOrder call links one widget to the next, so Tab walks the list in order.
  for (int i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain.at(i - 1), chain.at(i));

  // With no rules every pattern is empty. The validator then gets an empty pattern, and
  // refusesTyped skips its check for that field.
  const auto rule = [rules](QLatin1String part) {
    return rules != nullptr ? Policy_SN::build_serial_regex(rules, part) : QString();
  };
  const QString prefix = rule(policy_keys::kRulePrefix);
  const QString serial = rule(policy_keys::kRuleSerial);
  const QString postfix = rule(policy_keys::kRulePostfix);
  m_prefix_pattern = prefix;
  m_serial_pattern = serial;
  m_postfix_pattern = postfix;
  // The rule's base and width drive uncounted() and notANumber().
  m_serial_rule = Policy_SN::serial_rule(rules);
  set_pattern(lineEdit_serial_prefix, prefix);
  // The tooltip shows the regex the field must match.
  lineEdit_serial_prefix->setToolTip(prefix);
  set_pattern(lineEdit_serial, serial);
  lineEdit_serial->setToolTip(serial);
  set_pattern(lineEdit_serial_postfix, postfix);
  lineEdit_serial_postfix->setToolTip(postfix);
  set_pattern(lineEdit_serial_count, counter_attribute::count_pattern());

  // Both pieces start unchecked and disabled; load() enables them when the attribute has a prefix
  // or postfix.
  checkBox_prefix->setChecked(false);
  checkBox_postfix->setChecked(false);
  setPrefixShown(false);
  setPostfixShown(false);
  retranslate();
  // This must run after every named child exists, or slots for missing children would not be
  // connected.
  QMetaObject::connectSlotsByName(this);
}

void Dialog_Serial_Number::retranslate() {
  setWindowTitle(tr("Dialog"));
  checkBox_prefix->setText(tr("Add prefix"));
  label_serial_prefix->setText(tr("Prefix"));
  label_serial->setText(tr("Serial"));
  checkBox_postfix->setText(tr("Add postfix"));
  label_serial_postfix->setText(tr("Postfix"));
  label_serial_count->setText(tr("Count"));
  label_serial_number->setText(tr("Number"));
  pushButton_serial_ok->setText(tr("OK"));
  pushButton_serial_cancel->setText(tr("Cancel"));
}

void Dialog_Serial_Number::setPrefixShown(bool on) {
  lineEdit_serial_prefix->setEnabled(on);
  label_serial_prefix->setEnabled(on);
}

void Dialog_Serial_Number::setPostfixShown(bool on) {
  lineEdit_serial_postfix->setEnabled(on);
  label_serial_postfix->setEnabled(on);
}

void Dialog_Serial_Number::load(const QString &attribute) {
  // The fields show the row's text as it is now, or nothing of what they
  // showed before: OK must not write an earlier text over it.
  counter_attribute::Serial pieces;
  // A failed read resets the pieces, so no part of a half-parsed attribute reaches the fields.
  const bool read = counter_attribute::read(attribute, &pieces);
  if (!read) pieces = counter_attribute::Serial();
  lineEdit_serial_prefix->setText(pieces.prefix);
  checkBox_prefix->setChecked(!pieces.prefix.isEmpty());
  setPrefixShown(!pieces.prefix.isEmpty());
  lineEdit_serial_postfix->setText(pieces.postfix);
  checkBox_postfix->setChecked(!pieces.postfix.isEmpty());
  setPostfixShown(!pieces.postfix.isEmpty());
  // The serial and its count load when the burn counts from the serial
  // with this board's rules, as OK writes them.
  const QString why = read ? uncounted(pieces) : QString();
  const bool counted = read && why.isEmpty();
  lineEdit_serial->setText(counted ? pieces.serial : QString());
  lineEdit_serial_count->setText(counted ? pieces.count : QString());
  // The texts as loaded are recorded here; refusesTyped passes an unchanged text without matching
  // it against its pattern.
  rememberShown();
  // An empty attribute is a new setting and gives no warning; a counted one needs none.
  if (attribute.isEmpty() || counted) return;
  editor_prompts().warning(this, tr("Warning"),
                           read ? tr("%1 The serial and the count are left empty.").arg(why)
                                : tr("The attribute \"%1\" does not read as prefix;serial;postfix|count with a "
                                     "serial: the fields are left empty.")
                                      .arg(attribute));
}

QString Dialog_Serial_Number::notANumber(const QString &serial) const {
  // The message depends on the rule's base: 10 names decimal digits only, any other base names
  // hexadecimal.
  return m_serial_rule.base == 10
             ? tr("The serial \"%1\" is not a decimal number of digits 0-9 within 64 bits: the serial rules in "
                  "rules.cfg allow no letters a-f.")
                   .arg(serial)
             : tr("The serial \"%1\" is not a hexadecimal number of digits 0-9, a-f or A-F within 64 bits.")
                   .arg(serial);
}

void Dialog_Serial_Number::rememberShown() {
  m_shown_prefix = lineEdit_serial_prefix->text();
  m_shown_serial = lineEdit_serial->text();
  m_shown_postfix = lineEdit_serial_postfix->text();
}

// Returns true only after warning. The caller then stops, and the dialog stays open.
bool Dialog_Serial_Number::refusesTyped(const QString &field, const QString &text, const QString &shown,
                                        const QString &pattern) {
  // A text as it was loaded (or last accepted) is kept as it is; an empty
  // prefix or postfix is no prefix or postfix.
  if (text == shown || text.isEmpty() || pattern.isEmpty()) return false;
  // anchoredPattern requires the whole text to match. Example: under a pattern like "[0-9]{4}",
  // "12" is accepted while typing but refused here.
  const QRegularExpression rule(QRegularExpression::anchoredPattern(pattern));
  if (rule.match(text).hasMatch()) return false;
  editor_prompts().warning(this, tr("Warning"),
                           tr("The %1 \"%2\" does not match its rule %3 in rules.cfg.").arg(field, text, pattern));
  return true;
}

// Maps read_serial's outcome to a warning text; Counts maps to an empty string, which callers take
// as a serial the burn can count from.
QString Dialog_Serial_Number::uncounted(const counter_attribute::Serial &pieces) const {
  switch (counter_attribute::read_serial(pieces, m_serial_rule)) {
    case counter_attribute::SerialReading::Counts:
      break;
    case counter_attribute::SerialReading::NotANumber:
      return notANumber(pieces.serial);
    case counter_attribute::SerialReading::UsedUp:
      return tr("The serial \"%1\" is wider than the %2 characters the serial rules in rules.cfg allow.")
          .arg(pieces.serial)
          .arg(m_serial_rule.width);
    case counter_attribute::SerialReading::Last:
      return tr("The serial \"%1\" leaves no next number: the serial must be below %2.")
          .arg(pieces.serial, QString::number(std::numeric_limits<quint64>::max(), m_serial_rule.base).toUpper());
    case counter_attribute::SerialReading::NotLatin1:
      return tr("The prefix, serial and postfix hold characters outside Latin-1: the board cannot receive "
                "\"%1\".")
          .arg(pieces.prefix + pieces.serial + pieces.postfix);
  }
  // Reached only if read_serial returns a value outside the listed cases.
  return QString();
}

bool Dialog_Serial_Number::refusesUncounted(const counter_attribute::Serial &typed) {
  // Texts as they were loaded or last accepted passed this check already.
  const QString refusal = uncounted(typed);
  // An empty refusal means the serial counts, so nothing is shown.
  if (refusal.isEmpty()) return false;
  editor_prompts().warning(this, tr("Warning"), refusal);
  return true;
}

void Dialog_Serial_Number::on_checkBox_prefix_clicked(bool checked) {
  setPrefixShown(checked);
  // Unchecking clears the text, so OK writes no prefix.
  if (!checked) lineEdit_serial_prefix->clear();
}

void Dialog_Serial_Number::on_checkBox_postfix_clicked(bool checked) {
  setPostfixShown(checked);
  if (!checked) lineEdit_serial_postfix->clear();
}

void Dialog_Serial_Number::on_pushButton_serial_ok_clicked() {
  // With an empty serial or count, OK does nothing: no warning, and the dialog stays open.
  if (lineEdit_serial->text().isEmpty() || lineEdit_serial_count->text().isEmpty()) return;
  // The fields take what may still become a match while it is typed: a
  // serial shorter than its rule would give every later number the wrong
  // width on the board.
  if (refusesTyped(tr("prefix"), lineEdit_serial_prefix->text(), m_shown_prefix, m_prefix_pattern) ||
      refusesTyped(tr("serial"), lineEdit_serial->text(), m_shown_serial, m_serial_pattern) ||
      refusesTyped(tr("postfix"), lineEdit_serial_postfix->text(), m_shown_postfix, m_postfix_pattern))
    return;
  // The checks run in order: pattern, separators, counting, count range. The first to fail warns
  // and returns.
  const counter_attribute::Serial typed{lineEdit_serial_prefix->text(), lineEdit_serial->text(),
                                        lineEdit_serial_postfix->text(), lineEdit_serial_count->text()};
  // A ";" or "|" in a piece would make the burn split the text elsewhere
  // (or refuse it); without rules in rules.cfg the fields take any text.
  if (!typed.readsBack()) {
    editor_prompts().warning(this, tr("Warning"),
                             tr("The prefix, serial and postfix cannot hold \";\" or \"|\": the text %1 does not "
                                "read as prefix;serial;postfix|count.")
                                 .arg(typed.text()));
    return;
  }
  // Checks the typed serial against the rule's base and width, and that a next number exists.
  if (refusesUncounted(typed)) return;
  // The count is refused when count_left rejects it, with the message naming 1 to the quint64
  // maximum.
  if (!counter_attribute::count_left(typed.count)) {
    editor_prompts().warning(this, tr("Warning"), count_refusal(typed.count, tr("serial numbers")));
    return;
  }
  // The accepted texts become the new baseline, so reopening the dialog without load() passes them
  // unchanged.
  rememberShown();
  // m_result holds the attribute in the prefix;serial;postfix|count form that typed.text() builds.
  m_result = typed.text();
  accept();
}

void Dialog_Serial_Number::on_pushButton_serial_cancel_clicked() { reject(); }

// ---- MAC ------------------------------------------------------------------

Dialog_MAC::Dialog_MAC(QWidget *parent) : QDialog(parent) {
  setObjectName(QStringLiteral("Dialog_MAC"));
  // Names must match the slot names wired by connectSlotsByName below.
  label_mac = named<QLabel>(this, "label_mac");
  lineEdit_mac_address = named<QLineEdit>(this, "lineEdit_mac_address");
  label_mac_count = named<QLabel>(this, "label_mac_count");
  lineEdit_mac_count = named<QLineEdit>(this, "lineEdit_mac_count");
  pushButton_mac_ok = named<QPushButton>(this, "pushButton_mac_ok");
  pushButton_mac_cancel = named<QPushButton>(this, "pushButton_mac_cancel");
  auto *grid = new QGridLayout;
  grid->addWidget(label_mac, 0, 0);
  grid->addWidget(lineEdit_mac_address, 0, 1);
  grid->addWidget(label_mac_count, 1, 0);
  grid->addWidget(lineEdit_mac_count, 1, 1);
  auto *layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addLayout(ok_cancel_row(pushButton_mac_ok, pushButton_mac_cancel));
  // Both fields get validators; the MAC field accepts partial octets while typing.
  set_pattern(lineEdit_mac_address, QLatin1String(kMacPattern));
  set_pattern(lineEdit_mac_count, counter_attribute::count_pattern());
  // Focus starts in the MAC field.
  lineEdit_mac_address->setFocus();
  retranslate();
  QMetaObject::connectSlotsByName(this);
}

void Dialog_MAC::retranslate() {
  setWindowTitle(tr("Dialog"));
  label_mac->setText(tr("MAC"));
  label_mac_count->setText(tr("Count"));
  pushButton_mac_ok->setText(tr("OK"));
  pushButton_mac_cancel->setText(tr("Cancel"));
}

void Dialog_MAC::load(const QString &attribute) {
  // The fields show the row's text as it is now, or nothing of what they
  // showed before: OK must not write an earlier text over it.
  counter_attribute::Mac parts;
  // A failed read resets the parts, so the fields show nothing stale from an earlier opening.
  const bool read = counter_attribute::read(attribute, &parts);
  if (!read) parts = counter_attribute::Mac();
  lineEdit_mac_address->setText(parts.mac);
  lineEdit_mac_count->setText(parts.count);
  // No warning for an empty attribute or one that reads as MAC|count.
  if (attribute.isEmpty() || read) return;
  editor_prompts().warning(this, tr("Warning"),
                           tr("The attribute \"%1\" does not read as MAC|count with a MAC of six hexadecimal octets "
                              "separated by \":\": the fields are left empty.")
                               .arg(attribute));
}

// textEdited fires only on user edits, not on setText, so setting the text here does not call this
// slot again.
void Dialog_MAC::on_lineEdit_mac_address_textEdited(const QString &text) {
  if (text.size() > 17) return;
  // The MAC is shown in lower case, and the cursor moves to the end when the text is set.
  const QString shown = mac_typing_aid(text, &m_mac_length).toLower();
  lineEdit_mac_address->setText(shown);
  // This stored length tells the next edit whether the user typed forward or deleted back.
  m_mac_length = shown.size();
}

void Dialog_MAC::on_pushButton_mac_ok_clicked() {
  // With an empty MAC or count, OK does nothing and the dialog stays open.
  if (lineEdit_mac_address->text().isEmpty() || lineEdit_mac_count->text().isEmpty()) return;
  // The field takes what may still become a match while it is typed (a MAC
  // of fewer octets): the text written is one the burn reads as it stands
  // and can count on from.
  const counter_attribute::Mac typed{lineEdit_mac_address->text(), lineEdit_mac_count->text()};
  counter_attribute::Mac parts;
  quint64 mac = 0;
  QString refusal;
  // Checks run in order: MAC parses, a next address exists, then the count. Only the first failure
  // is reported.
  if (!counter_attribute::read(typed.text(), &parts, &mac))
    refusal = tr("The MAC \"%1\" is not six hexadecimal octets separated by \":\".").arg(typed.mac);
  else if (!counter_attribute::has_next(mac))
    refusal = tr("The MAC %1 leaves no next address: the MAC must be below FF:FF:FF:FF:FF:FF.").arg(typed.mac);
  else if (!counter_attribute::count_left(typed.count))
    refusal = count_refusal(typed.count, tr("MAC addresses"));
  if (!refusal.isEmpty()) {
    editor_prompts().warning(this, tr("Warning"), refusal);
    return;
  }
  // The stored text is the MAC|count form of typed.text().
  m_result = typed.text();
  accept();
}

void Dialog_MAC::on_pushButton_mac_cancel_clicked() { reject(); }

// ---- OTP ------------------------------------------------------------------

Dialog_YJ_OEM_OTP::Dialog_YJ_OEM_OTP(QWidget *parent) : QDialog(parent) {
  setObjectName(QStringLiteral("Dialog_YJ_OEM_OTP"));
  // These generic names, and the cancel button's spelling, must stay as they are:
  // connectSlotsByName matches the slot names against them.
  label = named<QLabel>(this, "label");
  lineEdit_yjotp_serial = named<QLineEdit>(this, "lineEdit_yjotp_serial");
  label_2 = named<QLabel>(this, "label_2");
  lineEdit_yjotp_mac = named<QLineEdit>(this, "lineEdit_yjotp_mac");
  label_3 = named<QLabel>(this, "label_3");
  lineEdit_yjotp_count = named<QLineEdit>(this, "lineEdit_yjotp_count");
  pushButton_yjotp_ok = named<QPushButton>(this, "pushButton_yjotp_ok");
  pushButton_yjopt_cancel = named<QPushButton>(this, "pushButton_yjopt_cancel");
  auto *grid = new QGridLayout;
  grid->addWidget(label, 0, 0);
  grid->addWidget(lineEdit_yjotp_serial, 0, 1);
  grid->addWidget(label_2, 1, 0);
  grid->addWidget(lineEdit_yjotp_mac, 1, 1);
  grid->addWidget(label_3, 2, 0);
  grid->addWidget(lineEdit_yjotp_count, 2, 1);
  auto *layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addLayout(ok_cancel_row(pushButton_yjotp_ok, pushButton_yjopt_cancel));
  // Up to ten digits are accepted while typing, which can exceed qint32; OK checks the range.
  set_pattern(lineEdit_yjotp_serial, QStringLiteral("[0-9]{1,10}"));
  set_pattern(lineEdit_yjotp_mac, QLatin1String(kMacPattern));
  // The count uses the same pattern as the other counted dialogs.
  set_pattern(lineEdit_yjotp_count, counter_attribute::count_pattern());
  lineEdit_yjotp_serial->setFocus();
  retranslate();
  QMetaObject::connectSlotsByName(this);
}

void Dialog_YJ_OEM_OTP::retranslate() {
  setWindowTitle(tr("OTP Settings"));
  label->setText(tr("Serial"));
  label_2->setText(tr("MAC"));
  label_3->setText(tr("Count"));
  pushButton_yjotp_ok->setText(tr("OK"));
  pushButton_yjopt_cancel->setText(tr("Cancel"));
}

// Cancel stays enabled, so a locked dialog can still be closed.
void Dialog_YJ_OEM_OTP::setLocked(bool locked) {
  lineEdit_yjotp_serial->setEnabled(!locked);
  lineEdit_yjotp_mac->setEnabled(!locked);
  lineEdit_yjotp_count->setEnabled(!locked);
  pushButton_yjotp_ok->setEnabled(!locked);
}

void Dialog_YJ_OEM_OTP::load(const QString &attribute) {
  // The fields show the row's text as it is now, or nothing of what they
  // showed before: OK must not write an earlier text over it.
  counter_attribute::Otp parts;
  // A failed read resets all three parts, so the fields start empty.
  const bool read = counter_attribute::read(attribute, &parts);
  if (!read) parts = counter_attribute::Otp();
  lineEdit_yjotp_serial->setText(parts.serial);
  lineEdit_yjotp_mac->setText(parts.mac);
  lineEdit_yjotp_count->setText(parts.count);
  // No warning for an empty attribute or one that reads as serial|MAC|count.
  if (attribute.isEmpty() || read) return;
  editor_prompts().warning(this, tr("Warning"),
                           tr("The attribute \"%1\" does not read as serial|MAC|count with a decimal serial from "
                              "-2147483648 to 2147483647 and a MAC of six hexadecimal octets separated by \":\": "
                              "the fields are left empty.")
                               .arg(attribute));
}

void Dialog_YJ_OEM_OTP::on_lineEdit_yjotp_mac_textEdited(const QString &text) {
  if (text.size() > 17) return;
  // Unlike the MAC dialog, this field shows the MAC in upper case.
  const QString shown = mac_typing_aid(text, &m_mac_length).toUpper();
  lineEdit_yjotp_mac->setText(shown);
  m_mac_length = shown.size();
}

void Dialog_YJ_OEM_OTP::on_pushButton_yjotp_ok_clicked() {
  // With any empty field, OK does nothing and the dialog stays open.
  if (lineEdit_yjotp_serial->text().isEmpty() || lineEdit_yjotp_mac->text().isEmpty() ||
      lineEdit_yjotp_count->text().isEmpty())
    return;
  // The fields take what may still become a match while it is typed (a MAC
  // of fewer octets, ten digits beyond 32 bits): the text written is one
  // the burn reads as it stands.
  const counter_attribute::Otp typed{lineEdit_yjotp_serial->text(), lineEdit_yjotp_mac->text(),
                                     lineEdit_yjotp_count->text()};
  counter_attribute::Otp parts;
  qint32 serial = 0;
  quint64 mac = 0;
  QString refusal;
  // When the whole text fails to read, the serial is parsed alone: if it parses, the MAC is
  // blamed, otherwise the serial.
  if (!counter_attribute::read(typed.text(), &parts, &serial, &mac))
    refusal = policy_text::dec_i32(typed.serial, &serial)
                  ? tr("The MAC \"%1\" is not six hexadecimal octets separated by \":\".").arg(typed.mac)
                  : tr("The serial \"%1\" is not a decimal number from -2147483648 to 2147483647.").arg(typed.serial);
  else if (!counter_attribute::has_next(serial, mac))
    refusal = tr("The serial %1 and the MAC %2 leave no next record: the serial must be below 2147483647 and the "
                 "MAC below FF:FF:FF:FF:FF:FF.")
                  .arg(typed.serial, typed.mac);
  else if (!counter_attribute::count_left(typed.count))
    refusal = count_refusal(typed.count, tr("OTP records"));
  if (!refusal.isEmpty()) {
    editor_prompts().warning(this, tr("Warning"), refusal);
    return;
  }
  // The stored text is the serial|MAC|count form of typed.text().
  m_result = typed.text();
  accept();
}

void Dialog_YJ_OEM_OTP::on_pushButton_yjopt_cancel_clicked() { reject(); }

// ---- I2C ------------------------------------------------------------------

AddI2CDialog::AddI2CDialog(QWidget *parent) : QDialog(parent) {
  setObjectName(QStringLiteral("AddI2CDialog"));
  label_clk = named<QLabel>(this, "label_clk");
  lineEdit_clk = named<QLineEdit>(this, "lineEdit_clk");
  label_data = named<QLabel>(this, "label_data");
  lineEdit_data = named<QLineEdit>(this, "lineEdit_data");
  label_device = named<QLabel>(this, "label_device");
  lineEdit_device = named<QLineEdit>(this, "lineEdit_device");
  label_register = named<QLabel>(this, "label_register");
  lineEdit_register = named<QLineEdit>(this, "lineEdit_register");
  label_message_device = named<QLabel>(this, "label_message_device");
  label_message_register = named<QLabel>(this, "label_message_register");
  pushButton_ok = named<QPushButton>(this, "pushButton_ok");
  pushButton_cancel = named<QPushButton>(this, "pushButton_cancel");
  auto *grid = new QGridLayout;
  grid->addWidget(label_clk, 0, 0);
  grid->addWidget(lineEdit_clk, 0, 1);
  grid->addWidget(label_data, 1, 0);
  grid->addWidget(lineEdit_data, 1, 1);
  grid->addWidget(label_device, 2, 0);
  grid->addWidget(lineEdit_device, 2, 1);
  // Each hint label sits in the field column under the field it explains.
  grid->addWidget(label_message_device, 3, 1);
  grid->addWidget(label_register, 4, 0);
  grid->addWidget(lineEdit_register, 4, 1);
  grid->addWidget(label_message_register, 5, 1);
  auto *layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addLayout(ok_cancel_row(pushButton_ok, pushButton_cancel));
  retranslate();
  QMetaObject::connectSlotsByName(this);
}

void AddI2CDialog::retranslate() {
  setWindowTitle(tr("AddI2CDialog"));
  label_clk->setText(tr("I2C_clk"));
  label_data->setText(tr("I2C_data"));
  label_device->setText(tr("Device"));
  label_register->setText(tr("Register Value"));
  label_message_device->setText(tr("The value of device must be a hex data,like 0x00"));
  label_message_register->setText(tr("The register_value must like 0x00,0x0;0x...,0x...;"));
  pushButton_ok->setText(tr("OK"));
  pushButton_cancel->setText(tr("Cancel"));
}

void AddI2CDialog::load(const QString &attribute) {
  // The attribute form is clk|data|device|registers, joined by "|".
  const QStringList parts = attribute.split(QLatin1Char('|'));
  // Fewer than four pieces clear all fields. Example: "a|b" leaves every field empty. Pieces after
  // the fourth are ignored.
  if (attribute.isEmpty() || parts.size() < 4) {
    lineEdit_clk->clear();
    lineEdit_data->clear();
    lineEdit_device->clear();
    lineEdit_register->clear();
    return;
  }
  lineEdit_clk->setText(parts.at(0));
  lineEdit_data->setText(parts.at(1));
  lineEdit_device->setText(parts.at(2));
  lineEdit_register->setText(parts.at(3));
}

void AddI2CDialog::on_pushButton_ok_clicked() {
  // The members take the typed texts before any check, so they hold them even when OK is refused.
  m_clock = lineEdit_clk->text();
  m_data = lineEdit_data->text();
  m_device = lineEdit_device->text();
  m_registers = lineEdit_register->text();
  // The device must be "0x" and then hex digits only.
  static const QRegularExpression device_hex(QStringLiteral("\\A0x[0-9a-fA-F]*\\z"));
  bool ok = device_hex.match(m_device).hasMatch() && is_register_list(m_registers) && !m_clock.isEmpty() &&
            !m_data.isEmpty() && !m_device.isEmpty() && !m_registers.isEmpty();
  // The burn turns the attribute into its script with this builder: what it
  // cannot build is not accepted here either.
  if (ok) {
    QString error;
    // Joins the four fields with "|" and runs the burn's script builder; an empty script counts as
    // a refusal, and the error text is not used.
    ok = !PolicyI2C::build_script(QStringList{m_clock, m_data, m_device, m_registers}.join(QLatin1Char('|')), &error)
              .isEmpty();
  }
  if (!ok) {
    // The warning is given no parent widget, unlike the other dialogs' warnings.
    editor_prompts().warning(nullptr, tr("Warning"),
                             tr("The format of device or register_value is wrong,or there are some value are "
                                "empty,please check and update!"));
    return;
  }
  // This dialog stores no m_result; the four members hold the accepted values.
  accept();
}

void AddI2CDialog::on_pushButton_cancel_clicked() { reject(); }

// ---- firmware select ------------------------------------------------------

EPDItem::EPDItem(QWidget *owner)
    : expression(new QLineEdit), path(new QLineEdit), setting(new QToolButton), m_owner(owner) {
  // Clicking an item's setting button opens the file chooser for that row.
  connect(setting, &QToolButton::clicked, this, &EPDItem::on_settingButtion_clicked);
}

// The table owns the three widgets once they are placed in it.
EPDItem::~EPDItem() = default;

void EPDItem::on_settingButtion_clicked() {
  // Whatever the chooser returns replaces the path field's text.
  path->setText(editor_prompts().getOpenFileName(m_owner, QString(), QString(), QString()));
}

DialogEPD::DialogEPD(QWidget *parent) : QDialog(parent) {
  setObjectName(QStringLiteral("DialogEPD"));
  tableWidget = named<QTableWidget>(this, "tableWidget");
  // The cells hold widgets: Tab moves from widget to widget, and the table
  // is no stop of its own.
  tableWidget->setTabKeyNavigation(false);
  // The table itself takes focus only by click.
  tableWidget->setFocusPolicy(Qt::ClickFocus);
  tableWidget->setColumnCount(3);
  // Ten rows are made, but only the first four get item widgets below; the rest stay empty.
  tableWidget->setRowCount(10);
  fit_columns(tableWidget);
  // The items' widgets join the focus chain as they are placed, row by row,
  // before the buttons under the table are made.
  for (int row = 0; row < 4; ++row) {
    // The item keeps the dialog as the owner it passes to the file chooser; m_items holds the item
    // itself.
    auto *item = new EPDItem(this);
    tableWidget->setCellWidget(row, 0, item->expression);
    tableWidget->setCellWidget(row, 1, item->path);
    tableWidget->setCellWidget(row, 2, item->setting);
    m_items.append(item);
  }
  // OK and Cancel here come from a button box with no checks: accepted and rejected go straight to
  // accept and reject.
  buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttonBox->setObjectName(QStringLiteral("buttonBox"));
  connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto *layout = new QVBoxLayout(this);
  layout->addWidget(tableWidget);
  layout->addWidget(buttonBox);
  // No connectSlotsByName here; the button box and each item's button are connected directly.
  retranslate();
}

// Deletes the EPDItem objects; their widgets are left to the table that holds them.
DialogEPD::~DialogEPD() { qDeleteAll(m_items); }

void DialogEPD::retranslate() {
  setWindowTitle(tr("firmware select"));
  // The three column headers follow the cell order: expression, path, setting button.
  tableWidget->setHorizontalHeaderLabels({tr("expression"), tr("path"), tr("setting")});
}
