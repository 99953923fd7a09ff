// The setting dialogs of the policy rows, run from the rows' setting
// buttons: what each loads, what it accepts and returns, the typing aids and
// the I2C dialog's refusal.
#include <QDialog>
#include <QLabel>
#include <QRegularExpression>
#include <QTableWidget>

#include <memory>
#include <vector>

#include "CounterAttributes.h"
#include "INIArgument.h"
#include "PolicyPageSupport.h"
#include "PolicyYJ_OTP.h"
#include "Policy_Mac.h"
#include "Policy_SN.h"

namespace {

const QByteArray kRows =
    "[policy]\npolicy_count=7\n"
    "[policy0]\nenabled=1\nlabel=sn\ntype=6\nops=\"0,0,0\"\noffset=0x0\nattribute=\"SN;0009;X|3\"\n"
    "[policy1]\nenabled=1\nlabel=mac\ntype=7\nops=\"0,0,0\"\noffset=0x0\nattribute=00:11:22:33:44:55|100\n"
    "[policy2]\nenabled=1\nlabel=otp\ntype=2\nops=\"0,0,0\"\noffset=0x0\nattribute=7|00:11:22:33:44:55|10\n"
    "[policy3]\nenabled=1\nlabel=i2c\ntype=3\nops=\"9,3,0\"\noffset=0x0\nattribute=\n"
    "[policy4]\nenabled=1\nlabel=epd\ntype=4\nops=\"0,0,0\"\noffset=0x0\nattribute=keep\n"
    "[policy5]\nenabled=1\nlabel=file\ntype=0\nops=\"0,0,0\"\noffset=0x0\nattribute=images/kernel.bin\n"
    "[policy6]\nenabled=1\nlabel=read\ntype=11\nops=\"0,0,0\"\noffset=0x0\nattribute=back.bin\n";

template <typename W>
W *child(QDialog *d, const char *name) {
  W *w = d->findChild<W *>(QLatin1String(name));
  EXPECT_NE(w, nullptr) << name;
  return w;
}
QString text(QDialog *d, const char *name) { return child<QLineEdit>(d, name)->text(); }
void click(QDialog *d, const char *name) { QTest::mouseClick(child<QPushButton>(d, name), Qt::LeftButton); }
// Typed key by key, characters beyond ASCII as key events with their text.
void type(QLineEdit *field, const QString &text) {
  for (const QChar c : text)
    if (c.unicode() < 0x80)
      QTest::keyClick(field, char(c.unicode()));
    else
      QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// Types `typed` into `field` (which then shows `shown`) and presses OK: the
// dialog stays open after one warning, `message`.
void expect_refused(QDialog *d, const char *ok, const char *field, const QString &typed, const QString &shown,
                    ScriptedPrompts &prompts, const QString &message) {
  prompts.take();
  auto *line = child<QLineEdit>(d, field);
  line->clear();
  type(line, typed);
  EXPECT_EQ(line->text(), shown);
  click(d, ok);
  EXPECT_NE(d->result(), int(QDialog::Accepted));
  EXPECT_EQ(prompts.lines(), QStringList{QStringLiteral("warning|Warning|") + message});
}

class PolicyDialogs : public PolicyPageTest {
 protected:
  void SetUp() override {
    PolicyPageTest::SetUp();
    writeBoard(QStringLiteral("dialogs.cfg"), kRows);
    openDialog();
    dialog->show();
  }
  // What the burn's kind of row 0 (SN_ADD), 1 (MAC_ADD) or 2 (OEM_YJ_OTP)
  // makes of `attribute` with the station's rules.cfg: its init's answer,
  // 0 when it hands out a value. Each board file is a new one.
  int burnInit(int row, const QString &attribute) {
    const QString path = tree.write(QStringLiteral("configs/burn-%1.cfg").arg(++m_burn_files),
                                    QStringLiteral("[policy%1]\nattribute=\"%2\"\n").arg(row).arg(attribute).toUtf8());
    INIArgument board;
    INIArgument rules;
    if (board.open(path) != 0 || rules.open(tree.file(QStringLiteral("configs/rules.cfg"))) != 0) return -99;
    std::unique_ptr<IPolicy> kind;
    if (row == 0) kind.reset(new Policy_SN(&board, &rules));
    if (row == 1) kind.reset(new Policy_Mac(&board));
    if (row == 2) kind.reset(new PolicyYJ_OTP(&board));
    kind->index = row;
    const int result = kind->init(nullptr, nullptr, nullptr);
    kind->close(false);
    return result;
  }
  int m_burn_files = 0;

  // Runs the row's setting dialog with `script`; returns the row's attribute.
  QString run(int row, ScriptedPrompts::DialogScript script) {
    // A dialog run anew starts without a result, as exec() gives it.
    prompts.dialogs << [script](QDialog *d) {
      d->setResult(0);
      return script(d);
    };
    settingButton(row)->click();
    EXPECT_TRUE(prompts.dialogs.isEmpty());
    return attributeLine(row)->text();
  }
};

}  // namespace

TEST_F(PolicyDialogs, SerialNumberLoadsTheThreePiecesAndTheCount) {
  EXPECT_EQ(run(0,
                [](QDialog *d) {
                  EXPECT_EQ(d->windowTitle(), QStringLiteral("Dialog"));
                  EXPECT_EQ(text(d, "lineEdit_serial_prefix"), QStringLiteral("SN"));
                  EXPECT_TRUE(child<QCheckBox>(d, "checkBox_prefix")->isChecked());
                  EXPECT_TRUE(child<QLineEdit>(d, "lineEdit_serial_prefix")->isEnabled());
                  EXPECT_EQ(text(d, "lineEdit_serial"), QStringLiteral("0009"));
                  EXPECT_EQ(text(d, "lineEdit_serial_postfix"), QStringLiteral("X"));
                  EXPECT_TRUE(child<QCheckBox>(d, "checkBox_postfix")->isChecked());
                  EXPECT_EQ(text(d, "lineEdit_serial_count"), QStringLiteral("3"));
                  // The typing patterns of rules.cfg, shown as tool tips.
                  EXPECT_EQ(child<QLineEdit>(d, "lineEdit_serial")->toolTip(), QStringLiteral("[0-9]{6}"));
                  EXPECT_EQ(child<QLineEdit>(d, "lineEdit_serial_prefix")->toolTip(), QStringLiteral("[A-Z0-9]{3}"));
                  EXPECT_EQ(child<QLineEdit>(d, "lineEdit_serial_postfix")->toolTip(), QStringLiteral("[A-Z]{1}"));
                  click(d, "pushButton_serial_ok");
                  return d->result();
                }),
            QStringLiteral("SN;0009;X|3"));

  attributeLine(0)->setText(QStringLiteral(";0009;|3"));
  EXPECT_EQ(run(0,
                [](QDialog *d) {
                  EXPECT_FALSE(child<QCheckBox>(d, "checkBox_prefix")->isChecked());
                  EXPECT_FALSE(child<QLineEdit>(d, "lineEdit_serial_prefix")->isEnabled());
                  EXPECT_FALSE(child<QLabel>(d, "label_serial_prefix")->isEnabled());
                  EXPECT_TRUE(text(d, "lineEdit_serial_prefix").isEmpty());
                  EXPECT_FALSE(child<QLineEdit>(d, "lineEdit_serial_postfix")->isEnabled());
                  click(d, "pushButton_serial_ok");
                  return d->result();
                }),
            QStringLiteral(";0009;|3"));

  // A serial that is no number: prefix and postfix load, serial and count
  // are empty after a warning saying why.
  attributeLine(0)->setText(QStringLiteral("AB;12-34;Y|9"));
  prompts.take();
  EXPECT_EQ(run(0,
                [this](QDialog *d) {
                  EXPECT_EQ(prompts.lines(),
                            (QStringList{"warning|Warning|The serial \"12-34\" is not a decimal number of digits 0-9 "
                                         "within 64 bits: the serial rules in rules.cfg allow no letters a-f. The "
                                         "serial and the count are left empty.",
                                         "exec|Dialog|Dialog_Serial_Number"}));
                  EXPECT_EQ(text(d, "lineEdit_serial_prefix"), QStringLiteral("AB"));
                  EXPECT_EQ(text(d, "lineEdit_serial_postfix"), QStringLiteral("Y"));
                  EXPECT_EQ(text(d, "lineEdit_serial"), QString());
                  EXPECT_EQ(text(d, "lineEdit_serial_count"), QString());
                  // Typed input only as far as the pattern allows.
                  auto *serial = child<QLineEdit>(d, "lineEdit_serial");
                  serial->clear();
                  QTest::keyClicks(serial, "12a34567");
                  EXPECT_EQ(serial->text(), QStringLiteral("123456"));
                  // Unticking clears and disables the postfix.
                  QTest::mouseClick(child<QCheckBox>(d, "checkBox_postfix"), Qt::LeftButton);
                  EXPECT_TRUE(text(d, "lineEdit_serial_postfix").isEmpty());
                  EXPECT_FALSE(child<QLineEdit>(d, "lineEdit_serial_postfix")->isEnabled());
                  // OK with an empty count leaves the dialog open.
                  child<QLineEdit>(d, "lineEdit_serial_count")->clear();
                  click(d, "pushButton_serial_ok");
                  EXPECT_NE(d->result(), int(QDialog::Accepted));
                  QTest::keyClicks(child<QLineEdit>(d, "lineEdit_serial_count"), "42");
                  click(d, "pushButton_serial_ok");
                  return d->result();
                }),
            QStringLiteral("AB;123456;|42"));

  // Cancel keeps the attribute.
  EXPECT_EQ(run(0,
                [](QDialog *d) {
                  click(d, "pushButton_serial_cancel");
                  return d->result();
                }),
            QStringLiteral("AB;123456;|42"));
}

// The fields take a text that may still grow into a match; OK refuses a
// typed text that does not match its whole rule (rules.cfg of the sample:
// serial 0-9:6, prefix A-Z0-9:3), while loaded texts stay as they are.
TEST_F(PolicyDialogs, SerialNumberRefusesATypedTextThatDoesNotMatchItsRule) {
  const struct {
    const char *field;
    const char *typed;
    const char *message;
    const char *retyped;
    const char *attribute;
  } cases[] = {
      {"lineEdit_serial", "12", "The serial \"12\" does not match its rule [0-9]{6} in rules.cfg.", "000012",
       "SN;000012;X|3"},
      {"lineEdit_serial_prefix", "AB", "The prefix \"AB\" does not match its rule [A-Z0-9]{3} in rules.cfg.", "AB1",
       "AB1;0009;X|3"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.field);
    attributeLine(0)->setText(QStringLiteral("SN;0009;X|3"));
    prompts.take();
    EXPECT_EQ(run(0,
                  [&](QDialog *d) {
                    prompts.take();
                    auto *field = child<QLineEdit>(d, c.field);
                    field->clear();
                    QTest::keyClicks(field, c.typed);
                    EXPECT_EQ(field->text(), QLatin1String(c.typed));
                    click(d, "pushButton_serial_ok");
                    EXPECT_NE(d->result(), int(QDialog::Accepted));
                    EXPECT_EQ(prompts.lines(), QStringList{QStringLiteral("warning|Warning|") +
                                                           QLatin1String(c.message)});
                    field->clear();
                    QTest::keyClicks(field, c.retyped);
                    click(d, "pushButton_serial_ok");
                    return d->result();
                  }),
              QLatin1String(c.attribute));
  }
}

// Without rules in rules.cfg the fields take any text; a ";" or "|" in a
// piece would give a text the burn splits elsewhere or refuses.
TEST_F(PolicyDialogs, SerialNumberRefusesASeparatorInAPiece) {
  tree.write(QStringLiteral("configs/rules.cfg"), "[sn]\n");
  openDialog();
  const struct {
    const char *box;
    const char *field;
    const char *typed;
    const char *written;
    const char *retyped;
    const char *attribute;
  } cases[] = {
      {"checkBox_prefix", "lineEdit_serial_prefix", "A;B", "A;B;0009;X|3", "AB", "AB;0009;X|3"},
      {"checkBox_postfix", "lineEdit_serial_postfix", "X|Y", "SN;0009;X|Y|3", "XY", "SN;0009;XY|3"},
      {nullptr, "lineEdit_serial", "00;10", "SN;00;10;X|3", "0010", "SN;0010;X|3"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.typed);
    attributeLine(0)->setText(QStringLiteral("SN;0009;X|3"));
    EXPECT_EQ(run(0,
                  [&](QDialog *d) {
                    prompts.take();
                    auto *field = child<QLineEdit>(d, c.field);
                    EXPECT_TRUE(field->toolTip().isEmpty());
                    if (c.box != nullptr && !child<QCheckBox>(d, c.box)->isChecked())
                      QTest::mouseClick(child<QCheckBox>(d, c.box), Qt::LeftButton);
                    field->clear();
                    QTest::keyClicks(field, c.typed);
                    EXPECT_EQ(field->text(), QLatin1String(c.typed));
                    click(d, "pushButton_serial_ok");
                    EXPECT_NE(d->result(), int(QDialog::Accepted));
                    EXPECT_EQ(prompts.lines(),
                              QStringList{QStringLiteral("warning|Warning|The prefix, serial and postfix cannot hold "
                                                         "\";\" or \"|\": the text %1 does not read as "
                                                         "prefix;serial;postfix|count.")
                                              .arg(QLatin1String(c.written))});
                    // Without the separator the text is written as typed.
                    field->clear();
                    QTest::keyClicks(field, c.retyped);
                    click(d, "pushButton_serial_ok");
                    return d->result();
                  }),
              QLatin1String(c.attribute));
  }
}

// The burn counts the serial in decimal, or in hexadecimal when the serial
// rules of rules.cfg allow any letter a-f; the dialog loads a serial and its
// count exactly when the burn reads the serial as a number in that base,
// and otherwise shows them empty after a warning, whatever it showed
// before.
TEST_F(PolicyDialogs, SerialNumberLoadsWhatTheBurnReadsWithTheBoardsRules) {
  const QString before = QStringLiteral("SN;0009;X|3");
  const struct {
    const char *rules;
    const char *attribute;
    bool loads;
  } cases[] = {
      {"serial0=0-9:6", "AB;000123;Y|9", true},
      {"serial0=0-9:6", "AB;00FF;Y|9", false},     // decimal rules: FF is no number
      {"", "AB;00FF;Y|9", false},                  // no rules: decimal
      {"", "AB;12x;Y|9", false},
      {"", "AB; 12;Y|9", true},                    // blanks around the digits are read
      {"serial0=0-9A-F:4", "AB;00ff;Y|9", true},   // the burn writes lower case
      {"serial0=A-Z:4", "AB;ABCD;Y|9", true},      // the letters A-F make the base 16
      {"serial0=A-Z:4", "AB;GHIJ;Y|9", false},
      {"serial0=0-9A-F:4", "AB;10000000000000000;Y|9", false},  // beyond 64 bits
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.attribute);
    SCOPED_TRACE(c.rules);
    tree.write(QStringLiteral("configs/rules.cfg"), QByteArray("[sn]\n") + c.rules + "\n");
    openDialog();
    attributeLine(0)->setText(before);
    EXPECT_EQ(run(0,
                  [](QDialog *d) {
                    click(d, "pushButton_serial_cancel");
                    return d->result();
                  }),
              before);
    const QString attribute = QLatin1String(c.attribute);
    attributeLine(0)->setText(attribute);
    counter_attribute::Serial shown;
    ASSERT_TRUE(counter_attribute::read(attribute, &shown));
    // Prefix and postfix load either way; a serial that did not load shows
    // the serial and the count empty, said in a warning, and OK then
    // writes nothing.
    if (!c.loads) {
      shown.serial.clear();
      shown.count.clear();
    }
    prompts.take();
    const QString written = run(0, [&](QDialog *d) {
      const QStringList said = prompts.lines();
      if (c.loads) {
        EXPECT_EQ(said, QStringList{"exec|Dialog|Dialog_Serial_Number"});
      } else {
        EXPECT_EQ(said.size(), 2);
        EXPECT_TRUE(said.value(0).startsWith(QStringLiteral("warning|Warning|The serial \"%1\" is not a ")
                                              .arg(attribute.section(QLatin1Char(';'), 1, 1))))
            << qPrintable(said.value(0));
        EXPECT_TRUE(said.value(0).endsWith(QStringLiteral("The serial and the count are left empty.")))
            << qPrintable(said.value(0));
      }
      EXPECT_EQ(text(d, "lineEdit_serial_prefix"), shown.prefix);
      EXPECT_EQ(text(d, "lineEdit_serial"), shown.serial);
      EXPECT_EQ(text(d, "lineEdit_serial_postfix"), shown.postfix);
      EXPECT_EQ(text(d, "lineEdit_serial_count"), shown.count);
      click(d, "pushButton_serial_ok");
      return d->result();
    });
    EXPECT_EQ(written, c.loads ? shown.text() : attribute);
  }
}

// The dialog loads a serial exactly when the burn counts from it: a serial
// wider than the rules allow (a blank counts), the number past 999999 of a
// six-digit rule and the last 64-bit number, which the burn refuses, show
// empty serial and count fields after a warning with the burn's reason; OK
// then writes nothing, and neither does the unedited save.
TEST_F(PolicyDialogs, SerialNumberLoadsNoSerialTheBurnRefuses) {
  const struct {
    const char *rules;
    const char *attribute;
    const char *why;  // null: the serial loads
  } cases[] = {
      {"serial0=0-9:6", "R34;999999;A|5", nullptr},
      {"serial0=0-9:6", "R34; 000001;A|5",
       "The serial \" 000001\" is wider than the 6 characters the serial rules in rules.cfg allow."},
      {"serial0=0-9:6", "R34;0000001;A|5",
       "The serial \"0000001\" is wider than the 6 characters the serial rules in rules.cfg allow."},
      {"serial0=0-9:6", "AB;1000000;Y|4",
       "The serial \"1000000\" is wider than the 6 characters the serial rules in rules.cfg allow."},
      {"", "AB;18446744073709551615;Y|4",
       "The serial \"18446744073709551615\" leaves no next number: the serial must be below "
       "18446744073709551615."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.attribute);
    tree.write(QStringLiteral("configs/rules.cfg"), QByteArray("[sn]\n") + c.rules + "\n");
    const QString attribute = QLatin1String(c.attribute);
    EXPECT_EQ(burnInit(0, attribute) == 0, c.why == nullptr);
    writeBoard(QStringLiteral("sn.cfg"), "[policy]\npolicy_count=1\n[policy0]\nenabled=1\nlabel=sn\ntype=6\n"
                                         "ops=\"0,0,0\"\noffset=0x0\nattribute=\"" +
                                             QByteArray(c.attribute) + "\"\n");
    openDialog();
    dialog->show();
    counter_attribute::Serial pieces;
    ASSERT_TRUE(counter_attribute::read(attribute, &pieces));
    const auto before = snapshotTree();
    prompts.take();
    EXPECT_EQ(run(0,
                  [&](QDialog *d) {
                    QStringList said{"exec|Dialog|Dialog_Serial_Number"};
                    if (c.why != nullptr)
                      said.prepend(QStringLiteral("warning|Warning|%1 The serial and the count are left empty.")
                                       .arg(QLatin1String(c.why)));
                    EXPECT_EQ(prompts.lines(), said);
                    EXPECT_EQ(text(d, "lineEdit_serial_prefix"), pieces.prefix);
                    EXPECT_EQ(text(d, "lineEdit_serial_postfix"), pieces.postfix);
                    EXPECT_EQ(text(d, "lineEdit_serial"), c.why != nullptr ? QString() : pieces.serial);
                    EXPECT_EQ(text(d, "lineEdit_serial_count"), c.why != nullptr ? QString() : pieces.count);
                    click(d, "pushButton_serial_ok");
                    EXPECT_EQ(d->result() == QDialog::Accepted, c.why == nullptr);
                    return d->result();
                  }),
              attribute);
    pressSave();
    EXPECT_EQ(snapshotTree(), before);
  }
}

// The fields take any text without rules, and a text of the rules' letters
// with them; OK writes only a serial the burn counts from with this board's
// rules and says why it refuses one.
TEST_F(PolicyDialogs, SerialNumberRefusesATypedTextTheBurnWouldNotCountFrom) {
  const struct {
    const char *rules;
    const char *field;
    const char *typed;
    const char *message;
    const char *retyped;
    const char *attribute;
  } cases[] = {
      {"", "lineEdit_serial", "12x",
       "The serial \"12x\" is not a decimal number of digits 0-9 within 64 bits: the serial rules in rules.cfg allow "
       "no letters a-f.",
       "0012", "SN;0012;X|3"},
      {"", "lineEdit_serial", "00FF",
       "The serial \"00FF\" is not a decimal number of digits 0-9 within 64 bits: the serial rules in rules.cfg allow "
       "no letters a-f.",
       "0255", "SN;0255;X|3"},
      {"", "lineEdit_serial", "18446744073709551615",
       "The serial \"18446744073709551615\" leaves no next number: the serial must be below 18446744073709551615.",
       "18446744073709551614", "SN;18446744073709551614;X|3"},
      // The pattern takes what the burn would read as no hexadecimal number.
      {"serial0=A-Z:4", "lineEdit_serial", "GHIJ",
       "The serial \"GHIJ\" is not a hexadecimal number of digits 0-9, a-f or A-F within 64 bits.", "ABCD",
       "SN;ABCD;X|3"},
      {"serial0=0-9A-F:16", "lineEdit_serial", "FFFFFFFFFFFFFFFF",
       "The serial \"FFFFFFFFFFFFFFFF\" leaves no next number: the serial must be below FFFFFFFFFFFFFFFF.",
       "FFFFFFFFFFFFFFFE", "SN;FFFFFFFFFFFFFFFE;X|3"},
      {"", "lineEdit_serial_prefix", "S\xe2\x82\xac",
       "The prefix, serial and postfix hold characters outside Latin-1: the board cannot receive "
       "\"S\xe2\x82\xac"
       "0009X\".",
       "S\xc3\xa9", "S\xc3\xa9;0009;X|3"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.typed);
    tree.write(QStringLiteral("configs/rules.cfg"), QByteArray("[sn]\n") + c.rules + "\n");
    openDialog();
    attributeLine(0)->setText(QStringLiteral("SN;0009;X|3"));
    EXPECT_EQ(run(0,
                  [&](QDialog *d) {
                    const QString typed = QString::fromUtf8(c.typed);
                    expect_refused(d, "pushButton_serial_ok", c.field, typed, typed, prompts,
                                   QString::fromUtf8(c.message));
                    auto *field = child<QLineEdit>(d, c.field);
                    field->clear();
                    type(field, QString::fromUtf8(c.retyped));
                    click(d, "pushButton_serial_ok");
                    return d->result();
                  }),
              QString::fromUtf8(c.attribute));
  }
}

TEST_F(PolicyDialogs, MacLoadsAColonAddressAndHelpsTyping) {
  EXPECT_EQ(run(1,
                [](QDialog *d) {
                  EXPECT_EQ(text(d, "lineEdit_mac_address"), QStringLiteral("00:11:22:33:44:55"));
                  EXPECT_EQ(text(d, "lineEdit_mac_count"), QStringLiteral("100"));
                  click(d, "pushButton_mac_ok");
                  return d->result();
                }),
            QStringLiteral("00:11:22:33:44:55|100"));
  attributeLine(1)->setText(QStringLiteral("001122334466|7"));
  prompts.take();
  EXPECT_EQ(run(1,
                [this](QDialog *d) {
                  // Not a MAC text: empty fields, and a warning saying why.
                  EXPECT_EQ(prompts.lines(),
                            (QStringList{"warning|Warning|The attribute \"001122334466|7\" does not read as MAC|count "
                                         "with a MAC of six hexadecimal octets separated by \":\": the fields are "
                                         "left empty.",
                                         "exec|Dialog|Dialog_MAC"}));
                  EXPECT_EQ(text(d, "lineEdit_mac_address"), QString());
                  EXPECT_EQ(text(d, "lineEdit_mac_count"), QString());
                  auto *mac = child<QLineEdit>(d, "lineEdit_mac_address");
                  mac->clear();
                  QTest::keyClicks(mac, "0");
                  QTest::keyClicks(mac, "0");
                  EXPECT_EQ(mac->text(), QStringLiteral("00:"));
                  QTest::keyClick(mac, Qt::Key_Backspace);
                  EXPECT_EQ(mac->text(), QStringLiteral("0"));
                  mac->clear();
                  QTest::keyClicks(mac, "AB");
                  EXPECT_EQ(mac->text(), QStringLiteral("ab:"));
                  QTest::keyClicks(mac, "cdef0123459");
                  EXPECT_EQ(mac->text(), QStringLiteral("ab:cd:ef:01:23:45"));
                  // An empty count: the dialog stays open.
                  child<QLineEdit>(d, "lineEdit_mac_count")->clear();
                  click(d, "pushButton_mac_ok");
                  EXPECT_NE(d->result(), int(QDialog::Accepted));
                  QTest::keyClicks(child<QLineEdit>(d, "lineEdit_mac_count"), "5x");
                  click(d, "pushButton_mac_ok");
                  return d->result();
                }),
            QStringLiteral("ab:cd:ef:01:23:45|5"));
}

// The dialogs read an attribute as the burn reads it: a MAC whose octets
// are not two digits each loads (the burn counts from it), a serial number
// without its serial does not (the burn refuses it) and shows empty fields.
TEST_F(PolicyDialogs, CounterDialogsLoadWhatTheBurnReads) {
  attributeLine(1)->setText(QStringLiteral("0:1:2:3:4:5|3"));
  EXPECT_EQ(run(1,
                [](QDialog *d) {
                  EXPECT_EQ(text(d, "lineEdit_mac_address"), QStringLiteral("0:1:2:3:4:5"));
                  EXPECT_EQ(text(d, "lineEdit_mac_count"), QStringLiteral("3"));
                  click(d, "pushButton_mac_ok");
                  return d->result();
                }),
            QStringLiteral("0:1:2:3:4:5|3"));

  EXPECT_EQ(run(0,
                [](QDialog *d) {
                  click(d, "pushButton_serial_cancel");
                  return d->result();
                }),
            QStringLiteral("SN;0009;X|3"));
  attributeLine(0)->setText(QStringLiteral("AB;;Y|5"));
  EXPECT_EQ(run(0,
                [](QDialog *d) {
                  for (const char *field :
                       {"lineEdit_serial_prefix", "lineEdit_serial", "lineEdit_serial_postfix", "lineEdit_serial_count"})
                    EXPECT_EQ(text(d, field), QString()) << field;
                  click(d, "pushButton_serial_cancel");
                  return d->result();
                }),
            QStringLiteral("AB;;Y|5"));
}

// The burn hands out values only while the count reads as a decimal number
// within 64 bits above 0: OK refuses any other count with a message, for
// a count that was loaded as for a typed one, and writes a text the burn's
// kind takes; the burn refuses each refused count as well.
TEST_F(PolicyDialogs, CounterDialogsRefuseACountTheBurnHandsNothingOutFrom) {
  const struct {
    int row;
    const char *ok;
    const char *count;
    const char *values;
    const char *stored;   // the row's attribute, its count 0
    const char *written;  // with the largest count
  } kinds[] = {
      {0, "pushButton_serial_ok", "lineEdit_serial_count", "serial numbers", "SN;0009;X|0",
       "SN;0009;X|18446744073709551615"},
      {1, "pushButton_mac_ok", "lineEdit_mac_count", "MAC addresses", "00:11:22:33:44:55|0",
       "00:11:22:33:44:55|18446744073709551615"},
      {2, "pushButton_yjotp_ok", "lineEdit_yjotp_count", "OTP records", "7|00:11:22:33:44:55|0",
       "7|00:11:22:33:44:55|18446744073709551615"},
  };
  const QStringList refused = {"0", "000", "18446744073709551616", "99999999999999999999"};
  for (const auto &k : kinds) {
    SCOPED_TRACE(k.values);
    const QString stored = QLatin1String(k.stored);
    attributeLine(k.row)->setText(stored);
    EXPECT_EQ(run(k.row,
                  [&](QDialog *d) {
                    auto *count = child<QLineEdit>(d, k.count);
                    // The loaded count of 0.
                    EXPECT_EQ(count->text(), QStringLiteral("0"));
                    prompts.take();
                    click(d, k.ok);
                    EXPECT_NE(d->result(), int(QDialog::Accepted));
                    const QString message = QStringLiteral(
                        "The count \"%1\" leaves no %2 to hand out: the count must be a decimal number from 1 to "
                        "18446744073709551615.");
                    EXPECT_EQ(prompts.lines(), QStringList{QStringLiteral("warning|Warning|") +
                                                           message.arg(QStringLiteral("0"), QLatin1String(k.values))});
                    for (const QString &typed : refused)
                      expect_refused(d, k.ok, k.count, typed, typed, prompts, message.arg(typed, QLatin1String(k.values)));
                    count->clear();
                    QTest::keyClicks(count, "18446744073709551615");
                    click(d, k.ok);
                    return d->result();
                  }),
              QLatin1String(k.written));
    // The burn takes what the dialog wrote and refuses what it refused.
    EXPECT_EQ(burnInit(k.row, QLatin1String(k.written)), 0);
    for (const QString &count : refused) {
      const QString text = stored.left(stored.size() - 1) + count;
      EXPECT_EQ(burnInit(k.row, text), -1) << qPrintable(text);
    }
  }
}

// The row's attribute is loaded at every open. After the cell was typed
// into a text the dialog cannot read (the row's type changed to FILE, whose
// attribute is typed, and back), the dialog shows empty fields, not what it
// showed before, and a warning says why; OK then writes nothing (the
// fields are empty) and the typed text stays. An empty attribute shows
// empty fields without a word.
TEST_F(PolicyDialogs, CounterDialogsShowTheRowsTextAtEveryOpen) {
  const struct {
    int row;
    const char *ok;
    const char *cancel;
    std::vector<const char *> fields;  // in the order of the attribute's pieces
    const char *typed;
    const char *message;
  } cases[] = {
      {0,
       "pushButton_serial_ok",
       "pushButton_serial_cancel",
       {"lineEdit_serial_prefix", "lineEdit_serial", "lineEdit_serial_postfix", "lineEdit_serial_count"},
       "SN-0010-X|3",
       "The attribute \"SN-0010-X|3\" does not read as prefix;serial;postfix|count with a serial: the fields are "
       "left empty."},
      {1,
       "pushButton_mac_ok",
       "pushButton_mac_cancel",
       {"lineEdit_mac_address", "lineEdit_mac_count"},
       "00:11:22:33:44:66",
       "The attribute \"00:11:22:33:44:66\" does not read as MAC|count with a MAC of six hexadecimal octets "
       "separated by \":\": the fields are left empty."},
      {2,
       "pushButton_yjotp_ok",
       "pushButton_yjopt_cancel",
       {"lineEdit_yjotp_serial", "lineEdit_yjotp_mac", "lineEdit_yjotp_count"},
       "8|00:11:22:33:44:66",
       "The attribute \"8|00:11:22:33:44:66\" does not read as serial|MAC|count with a decimal serial from "
       "-2147483648 to 2147483647 and a MAC of six hexadecimal octets separated by \":\": the fields are left "
       "empty."},
  };
  // The fields' texts, in the order of the attribute's pieces.
  auto shown = [](QDialog *d, const std::vector<const char *> &fields) {
    QStringList out;
    for (const char *field : fields) out << text(d, field);
    return out;
  };
  // The user types `text` into the row's attribute as a FILE row, then
  // gives the row its kind again.
  auto type_in = [this](int row, const QString &text) {
    QComboBox *type = typeBox(row);
    const int kind = type->currentIndex();
    choose(type, type->findText(QStringLiteral("FILE")));
    ASSERT_TRUE(attributeLine(row)->isEnabled());
    retype(attributeLine(row), text);
    choose(type, kind);
    EXPECT_FALSE(attributeLine(row)->isEnabled());
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.typed);
    QStringList blank;
    for (size_t i = 0; i < c.fields.size(); ++i) blank << QString();
    const QString stored = attributeLine(c.row)->text();
    const QStringList pieces = stored.split(QRegularExpression(QStringLiteral("[;|]")));
    // Opened on the stored text, it shows it; Cancel keeps it.
    const auto shows_stored = [&] {
      EXPECT_EQ(run(c.row,
                    [&](QDialog *d) {
                      EXPECT_EQ(shown(d, c.fields), pieces);
                      click(d, c.cancel);
                      return d->result();
                    }),
                stored);
    };
    shows_stored();
    // The cell typed into a text the dialog cannot read.
    type_in(c.row, QLatin1String(c.typed));
    EXPECT_EQ(attributeLine(c.row)->text(), QLatin1String(c.typed));
    prompts.take();
    EXPECT_EQ(run(c.row,
                  [&](QDialog *d) {
                    EXPECT_EQ(prompts.lines().value(0), QStringLiteral("warning|Warning|") + QLatin1String(c.message));
                    EXPECT_EQ(shown(d, c.fields), blank);
                    click(d, c.ok);
                    EXPECT_NE(d->result(), int(QDialog::Accepted));
                    return d->result();
                  }),
              QLatin1String(c.typed));
    // The stored text again, then an empty cell.
    type_in(c.row, stored);
    shows_stored();
    type_in(c.row, QString());
    prompts.take();
    EXPECT_EQ(run(c.row,
                  [&](QDialog *d) {
                    EXPECT_EQ(prompts.lines().size(), 1) << qPrintable(prompts.lines().join(QLatin1Char('\n')));
                    EXPECT_EQ(shown(d, c.fields), blank);
                    click(d, c.ok);
                    return d->result();
                  }),
              QString());
    attributeLine(c.row)->setText(stored);
  }
}

// The MAC field takes what may still become an address while it is typed;
// OK writes only an address the burn reads and counts on from, and says
// why it refuses one.
TEST_F(PolicyDialogs, MacRefusesATypedAddressTheBurnWouldNotRead) {
  const struct {
    const char *typed;
    const char *shown;
    const char *message;
  } cases[] = {
      {"0011", "00:11:", "The MAC \"00:11:\" is not six hexadecimal octets separated by \":\"."},
      {"001", "00:1", "The MAC \"00:1\" is not six hexadecimal octets separated by \":\"."},
      {"0011223344", "00:11:22:33:44:",
       "The MAC \"00:11:22:33:44:\" is not six hexadecimal octets separated by \":\"."},
      {"FFFFFFFFFFFF", "ff:ff:ff:ff:ff:ff",
       "The MAC ff:ff:ff:ff:ff:ff leaves no next address: the MAC must be below FF:FF:FF:FF:FF:FF."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.typed);
    attributeLine(1)->setText(QStringLiteral("00:11:22:33:44:55|5"));
    EXPECT_EQ(run(1,
                  [&](QDialog *d) {
                    expect_refused(d, "pushButton_mac_ok", "lineEdit_mac_address", QLatin1String(c.typed),
                                   QLatin1String(c.shown), prompts, QLatin1String(c.message));
                    // The last address that has a next one.
                    auto *mac = child<QLineEdit>(d, "lineEdit_mac_address");
                    mac->clear();
                    QTest::keyClicks(mac, "fffffffffffe");
                    click(d, "pushButton_mac_ok");
                    return d->result();
                  }),
              QStringLiteral("ff:ff:ff:ff:ff:fe|5"));
  }
}

TEST_F(PolicyDialogs, OtpLoadsTheRecordAndTypesTheMacInUpperCase) {
  EXPECT_EQ(run(2,
                [](QDialog *d) {
                  EXPECT_EQ(d->windowTitle(), QStringLiteral("OTP Settings"));
                  EXPECT_EQ(text(d, "lineEdit_yjotp_serial"), QStringLiteral("7"));
                  EXPECT_EQ(text(d, "lineEdit_yjotp_mac"), QStringLiteral("00:11:22:33:44:55"));
                  EXPECT_EQ(text(d, "lineEdit_yjotp_count"), QStringLiteral("10"));
                  click(d, "pushButton_yjotp_ok");
                  return d->result();
                }),
            QStringLiteral("7|00:11:22:33:44:55|10"));
  EXPECT_EQ(run(2,
                [](QDialog *d) {
                  auto *mac = child<QLineEdit>(d, "lineEdit_yjotp_mac");
                  mac->clear();
                  QTest::keyClicks(mac, "ab");
                  EXPECT_EQ(mac->text(), QStringLiteral("AB:"));
                  child<QLineEdit>(d, "lineEdit_yjotp_serial")->clear();
                  click(d, "pushButton_yjotp_ok");
                  EXPECT_NE(d->result(), int(QDialog::Accepted));
                  click(d, "pushButton_yjopt_cancel");
                  return d->result();
                }),
            QStringLiteral("7|00:11:22:33:44:55|10"));
}

// The OTP dialog loads an attribute exactly when the burn reads it: a
// signed decimal serial, and a MAC as the burn reads it; any other text
// shows empty fields, whatever the dialog showed before.
TEST_F(PolicyDialogs, OtpLoadsWhatTheBurnReads) {
  const QString before = QStringLiteral("7|00:11:22:33:44:55|10");
  const struct {
    const char *attribute;
    bool loads;
  } cases[] = {
      {"-1|00:11:22:33:44:55|10", true},   // the board receives FF FF FF FF
      {"+12|0:1:2:3:4:5|3", true},         // each octet a hexadecimal number of its own
      {"8|0x0a:0b:0c:0d:0e:0f|0", true},   // a used-up count loads, so that it can be raised
      {"0A|00:11:22:33:44:55|10", false},  // the burn reads the serial in decimal
      {"|00:11:22:33:44:55|10", false},
      {"4294967295|00:11:22:33:44:55|10", false},  // beyond 32 bits
      {"7|00:11:22:33:44|10", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.attribute);
    attributeLine(2)->setText(before);
    EXPECT_EQ(run(2,
                  [](QDialog *d) {
                    click(d, "pushButton_yjopt_cancel");
                    return d->result();
                  }),
              before);
    const QString attribute = QLatin1String(c.attribute);
    attributeLine(2)->setText(attribute);
    QStringList shown = c.loads ? attribute.split(QLatin1Char('|')) : QStringList{"", "", ""};
    // A loaded text goes back as it stands, a used-up count once raised;
    // one that did not load shows empty fields, and OK writes nothing.
    const QString written = run(2, [&shown](QDialog *d) {
      EXPECT_EQ(text(d, "lineEdit_yjotp_serial"), shown.at(0));
      EXPECT_EQ(text(d, "lineEdit_yjotp_mac"), shown.at(1));
      EXPECT_EQ(text(d, "lineEdit_yjotp_count"), shown.at(2));
      click(d, "pushButton_yjotp_ok");
      if (shown.at(2) == QLatin1String("0")) {
        EXPECT_NE(d->result(), int(QDialog::Accepted));
        shown[2] = QStringLiteral("1");
        QTest::keyClick(child<QLineEdit>(d, "lineEdit_yjotp_count"), Qt::Key_Backspace);
        QTest::keyClicks(child<QLineEdit>(d, "lineEdit_yjotp_count"), "1");
        click(d, "pushButton_yjotp_ok");
      }
      return d->result();
    });
    EXPECT_EQ(written, c.loads ? shown.join(QLatin1Char('|')) : attribute);
  }
}

// The fields take what may still become a match while it is typed; OK
// writes only a text the burn reads as typed and says why it refuses one.
TEST_F(PolicyDialogs, OtpRefusesATypedTextTheBurnWouldNotRead) {
  const struct {
    const char *field;
    const char *typed;
    const char *shown;
    const char *message;
  } cases[] = {
      {"lineEdit_yjotp_serial", "4294967295", "4294967295",
       "The serial \"4294967295\" is not a decimal number from -2147483648 to 2147483647."},
      {"lineEdit_yjotp_mac", "001122", "00:11:22:",
       "The MAC \"00:11:22:\" is not six hexadecimal octets separated by \":\"."},
      {"lineEdit_yjotp_serial", "2147483647", "2147483647",
       "The serial 2147483647 and the MAC 00:11:22:33:44:55 leave no next record: the serial must be below "
       "2147483647 and the MAC below FF:FF:FF:FF:FF:FF."},
      {"lineEdit_yjotp_mac", "ffffffffffff", "FF:FF:FF:FF:FF:FF",
       "The serial 7 and the MAC FF:FF:FF:FF:FF:FF leave no next record: the serial must be below 2147483647 and "
       "the MAC below FF:FF:FF:FF:FF:FF."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.typed);
    attributeLine(2)->setText(QStringLiteral("7|00:11:22:33:44:55|10"));
    EXPECT_EQ(run(2,
                  [&](QDialog *d) {
                    prompts.take();
                    auto *field = child<QLineEdit>(d, c.field);
                    field->clear();
                    QTest::keyClicks(field, c.typed);
                    EXPECT_EQ(field->text(), QLatin1String(c.shown));
                    click(d, "pushButton_yjotp_ok");
                    EXPECT_NE(d->result(), int(QDialog::Accepted));
                    EXPECT_EQ(prompts.lines(), QStringList{QStringLiteral("warning|Warning|") +
                                                           QLatin1String(c.message)});
                    // The last serial and MAC that have a next one.
                    for (const char *name : {"lineEdit_yjotp_serial", "lineEdit_yjotp_mac"})
                      child<QLineEdit>(d, name)->clear();
                    QTest::keyClicks(child<QLineEdit>(d, "lineEdit_yjotp_serial"), "2147483646");
                    QTest::keyClicks(child<QLineEdit>(d, "lineEdit_yjotp_mac"), "fffffffffffe");
                    click(d, "pushButton_yjotp_ok");
                    return d->result();
                  }),
              QStringLiteral("2147483646|FF:FF:FF:FF:FF:FE|10"));
  }
}

TEST_F(PolicyDialogs, I2cAcceptsOnlyAScriptTheBurnCanBuild) {
  const QString warning = QStringLiteral(
      "warning|Warning|The format of device or register_value is wrong,or there are some value are empty,please "
      "check and update!");
  struct Case {
    const char *clock, *data, *device, *registers;
    bool accepted;
  } cases[] = {
      {"12", "13", "0x50", "0x10,0x1;0x11,0xff;", true},
      {"12", "13", "0x50", "0x10,0x1;0x11,0xff", false},  // no final ";"
      {"12", "13", "50", "0x10,0x1;", false},             // device without 0x
      {"", "13", "0x50", "0x10,0x1;", false},             // empty clock
      {"12", "13", "0x50", "0x10;", false},               // a pair without a value
      {"12", "13", "0x50", "0x10,0x1;;zz;", false},       // the burn cannot build "zz"
      {"1x", "13", "0x50", "0x10,0x1;", false},           // a pin that is no number
      {"12", "13", "0x50", "0x10000,0x1;", false},        // a register wider than 16 bits
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.registers);
    prompts.take();
    attributeLine(3)->setText(QString());
    const QString got = run(3, [&c](QDialog *d) {
      EXPECT_EQ(d->windowTitle(), QStringLiteral("AddI2CDialog"));
      // An empty attribute clears the fields.
      EXPECT_TRUE(text(d, "lineEdit_clk").isEmpty());
      QTest::keyClicks(child<QLineEdit>(d, "lineEdit_clk"), c.clock);
      QTest::keyClicks(child<QLineEdit>(d, "lineEdit_data"), c.data);
      QTest::keyClicks(child<QLineEdit>(d, "lineEdit_device"), c.device);
      QTest::keyClicks(child<QLineEdit>(d, "lineEdit_register"), c.registers);
      click(d, "pushButton_ok");
      const int result = d->result();
      if (result != QDialog::Accepted) click(d, "pushButton_cancel");
      return d->result();
    });
    if (c.accepted) {
      EXPECT_EQ(got, QStringLiteral("12|13|0x50|0x10,0x1;0x11,0xff;"));
      EXPECT_EQ(prompts.lines(), QStringList{"exec|AddI2CDialog|AddI2CDialog"});
    } else {
      EXPECT_TRUE(got.isEmpty());
      EXPECT_EQ(prompts.lines(), (QStringList{"exec|AddI2CDialog|AddI2CDialog", warning}));
    }
  }
  // A stored attribute loads into the four fields.
  attributeLine(3)->setText(QStringLiteral("4|5|0x20|0x1,0x2;|extra"));
  run(3, [](QDialog *d) {
    EXPECT_EQ(text(d, "lineEdit_clk"), QStringLiteral("4"));
    EXPECT_EQ(text(d, "lineEdit_data"), QStringLiteral("5"));
    EXPECT_EQ(text(d, "lineEdit_device"), QStringLiteral("0x20"));
    EXPECT_EQ(text(d, "lineEdit_register"), QStringLiteral("0x1,0x2;"));
    return int(QDialog::Rejected);
  });
}

TEST_F(PolicyDialogs, FirmwareSelectIsOnlyShown) {
  settingButton(4)->click();
  // Each row has its own; only row 4's is shown.
  QDialog *epd = nullptr;
  for (QDialog *d : table()->findChildren<QDialog *>(QStringLiteral("DialogEPD")))
    if (d->isVisible()) {
      EXPECT_EQ(epd, nullptr);
      epd = d;
    }
  ASSERT_NE(epd, nullptr);
  EXPECT_EQ(epd->windowTitle(), QStringLiteral("firmware select"));
  auto *grid = epd->findChild<QTableWidget *>(QStringLiteral("tableWidget"));
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->rowCount(), 10);
  EXPECT_EQ(grid->horizontalHeaderItem(1)->text(), QStringLiteral("path"));
  auto *path = qobject_cast<QLineEdit *>(grid->cellWidget(0, 1));
  ASSERT_NE(path, nullptr);
  prompts.files << QStringLiteral("/tmp/fw.bin");
  QTest::mouseClick(qobject_cast<QToolButton *>(grid->cellWidget(0, 2)), Qt::LeftButton);
  EXPECT_EQ(path->text(), QStringLiteral("/tmp/fw.bin"));
  EXPECT_EQ(grid->cellWidget(4, 0), nullptr);
  epd->accept();
  EXPECT_EQ(attributeLine(4)->text(), QStringLiteral("keep"));
}

TEST_F(PolicyDialogs, FileChoosersKeepTheAttributeWhenCancelled) {
  // FILE: starts at the attribute, then at the last choice.
  prompts.files << QString() << QStringLiteral("images/uboot.bin") << QString();
  settingButton(5)->click();
  EXPECT_EQ(attributeLine(5)->text(), QStringLiteral("images/kernel.bin"));
  settingButton(5)->click();
  EXPECT_EQ(attributeLine(5)->text(), QStringLiteral("images/uboot.bin"));
  settingButton(5)->click();
  // READ: a save chooser; cancelling keeps the file the row names.
  prompts.files << QString() << QStringLiteral("out.bin");
  settingButton(6)->click();
  EXPECT_EQ(attributeLine(6)->text(), QStringLiteral("back.bin"));
  settingButton(6)->click();
  EXPECT_EQ(attributeLine(6)->text(), QStringLiteral("out.bin"));
  EXPECT_EQ(prompts.lines(), (QStringList{"open||images/kernel.bin|", "open||images/kernel.bin|",
                                          "open||images/uboot.bin|", "save|Save File|./|File (*.*)",
                                          "save|Save File|./|File (*.*)"}));
}

// This program links no serial-flash page: the check takes the partitions
// of the board file from the serial-flash module.
TEST_F(PolicyPageTest, WithoutTheSerialFlashPageTheCheckUsesTheBoardsPartitions) {
  selectBoard(kPolicies);
  tree.write(QStringLiteral("images/kernel.bin"), QByteArray(0x300001, 'k'));
  openDialog();
  dialog->show();
  const auto before = snapshotTree();
  clickSave();
  EXPECT_EQ(prompts.lines(), (QStringList{"warning|Warning|Policy(1) selected the file size beyond reserved."}));
  EXPECT_EQ(snapshotTree(), before);
  prompts.answers.clear();
}
