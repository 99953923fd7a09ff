/*
 * Parses the emulated USB board description into a list of board setups. parse_list splits the
 * text into board entries at ';', parse_board reads one entry's port and its comma-separated
 * options, and parse_fault reads each fault option's step, value and repeat count, checking the
 * step with valid_step. Each parser stops at the first error, writes one message through its error
 * pointer and returns false.
 */
#include "EmulatedUsbBoardSetup.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

const QStringList &known_steps() {
  static const QStringList steps = {
      QStringLiteral("efuse"), QStringLiteral("detect"), QStringLiteral("ginfo"), QStringLiteral("stage1"),
      QStringLiteral("stage1info"), QStringLiteral("stage2"), QStringLiteral("stage2info"),
      QStringLiteral("policy"), QStringLiteral("flash"), QStringLiteral("config"), QStringLiteral("secen"),
      QStringLiteral("secinit"), QStringLiteral("rckey"), QStringLiteral("burnen"), QStringLiteral("key1"),
      QStringLiteral("key2"), QStringLiteral("init"), QStringLiteral("length"), QStringLiteral("read"),
      QStringLiteral("time"), QStringLiteral("reboot"), QStringLiteral("poweroff")};
  return steps;
}

bool valid_step(const QString &step) {
  // Chunk steps are numbered from 1 with no leading zero: "chunk12" matches, while "chunk0" and
  // "chunk01" do not.
  static const QRegularExpression chunk(QStringLiteral("^chunk[1-9][0-9]*$"));
  return known_steps().contains(step) || chunk.match(step).hasMatch();
}

bool to_int(const QString &text, int *value) {
  bool ok = false;
  *value = text.toInt(&ok, 10);
  return ok;
}

bool to_hex(const QString &text, quint32 *value) {
  bool ok = false;
  QString t = text;
  // An optional 0x or 0X prefix is dropped, so "0xB3540008" and "b3540008" read the same, and a
  // bare "0x" is refused below.
  if (t.startsWith(QStringLiteral("0x"), Qt::CaseInsensitive)) t = t.mid(2);
  *value = t.toUInt(&ok, 16);
  return ok && !t.isEmpty();
}

// "<step>[:<value>][*<times>]"
bool parse_fault(EmulatedUsbFault::Kind kind, const QString &text, bool value_required, EmulatedUsbFault *fault,
                 QString *error) {
  QString rest = text;
  fault->kind = kind;
  // The repeat count is split off first, so it must come last: "read:200*3" gives times 3, value
  // 200 and step "read", while "read*3:200" fails on the count "3:200".
  const int star = rest.indexOf(QLatin1Char('*'));
  if (star >= 0) {
    // Zero and negative counts are refused; without a star, times keeps the -1 of a fresh fault,
    // meaning every time.
    if (!to_int(rest.mid(star + 1), &fault->times) || fault->times < 1) {
      *error = QStringLiteral("bad repeat count in \"%1\"").arg(text);
      return false;
    }
    rest = rest.left(star);
  }
  const int colon = rest.indexOf(QLatin1Char(':'));
  if (colon >= 0) {
    if (!to_int(rest.mid(colon + 1), &fault->value)) {
      *error = QStringLiteral("bad number in \"%1\"").arg(text);
      return false;
    }
    // has_value tells a given number from the default -1, so even -1 can be given as a value.
    fault->has_value = true;
    rest = rest.left(colon);
  } else if (value_required) {
    *error = QStringLiteral("\"%1\" needs a value after ':'").arg(text);
    return false;
  }
  fault->step = rest;
  // For crc, the text before ':' or '*' is a chunk number and becomes the step name: "crc=03"
  // becomes "chunk3".
  if (kind == EmulatedUsbFault::Crc) {
    int n = 0;
    if (!to_int(rest, &n) || n < 1) {
      *error = QStringLiteral("crc needs a chunk number from 1, not \"%1\"").arg(rest);
      return false;
    }
    fault->step = QStringLiteral("chunk%1").arg(n);
  }
  if (!valid_step(fault->step)) {
    *error = QStringLiteral("unknown step \"%1\"").arg(rest);
    return false;
  }
  return true;
}

bool parse_board(const QString &text, EmulatedUsbBoardSetup *setup, QString *error) {
  const QStringList fields = text.split(QLatin1Char(','));
  // A port starts with a letter or digit and goes on with those, dots and hyphens, as in "2-1.4".
  static const QRegularExpression port_shape(QStringLiteral("^[0-9A-Za-z][0-9A-Za-z.\\-]*$"));
  setup->port = fields.at(0).trimmed();
  if (!port_shape.match(setup->port).hasMatch()) {
    *error = QStringLiteral("bad port \"%1\"").arg(setup->port);
    return false;
  }
  for (int i = 1; i < fields.size(); ++i) {
    const QString field = fields.at(i).trimmed();
    const int eq = field.indexOf(QLatin1Char('='));
    const QString key = eq < 0 ? field : field.left(eq);
    const QString value = eq < 0 ? QString() : field.mid(eq + 1);
    EmulatedUsbFault fault;
    bool ok = true;
    // Flags are accepted only without '='; "boot=1" falls through to the fault table and is
    // refused as an unknown option.
    if (key == QLatin1String("boot") && eq < 0) {
      setup->in_stage2 = true;
    } else if (key == QLatin1String("secure") && eq < 0) {
      setup->secure = true;
    } else if (key == QLatin1String("stay") && eq < 0) {
      setup->stay = true;
    } else if (key == QLatin1String("nocheck") && eq < 0) {
      setup->verify_crc = false;
    } else if (key == QLatin1String("at")) {
      ok = to_int(value, &setup->arrive_ms) && setup->arrive_ms >= 0;
    } else if (key == QLatin1String("after")) {
      ok = to_int(value, &setup->after) && setup->after >= 0;
    } else if (key == QLatin1String("ackdelay")) {
      ok = to_int(value, &setup->ack_delay_ms) && setup->ack_delay_ms >= 0;
    } else if (key == QLatin1String("id")) {
      const QStringList ids = value.split(QLatin1Char(':'));
      // Both halves are hexadecimal and must fit 16 bits: "id=1D6B:0002" sets vendor 0x1D6B and
      // product 0x2.
      ok = ids.size() == 2 && to_hex(ids.at(0), &setup->vendor) && to_hex(ids.at(1), &setup->product) &&
           setup->vendor <= 0xFFFF && setup->product <= 0xFFFF;
      setup->has_ids = ok;
    } else if (key == QLatin1String("cpu")) {
      setup->bootrom_info = value.toLatin1();
      ok = setup->bootrom_info.size() <= 32;
    } else if (key == QLatin1String("stage2cpu")) {
      setup->stage2_info = value.toLatin1();
      ok = setup->stage2_info.size() <= 32;
    } else if (key == QLatin1String("flash")) {
      ok = to_hex(value, &setup->flash_id) && setup->flash_id <= 0xFFFFFF;
    } else if (key == QLatin1String("efuse")) {
      ok = to_hex(value, &setup->efuse_address);
    } else {
      // Each fault option maps to its kind and whether parse_fault must see a ':' value; only late
      // and status need one.
      static const QList<QPair<QString, QPair<EmulatedUsbFault::Kind, bool>>> kinds = {
          {QStringLiteral("remove"), {EmulatedUsbFault::Remove, false}},
          {QStringLiteral("short"), {EmulatedUsbFault::Short, false}},
          {QStringLiteral("noack"), {EmulatedUsbFault::NoAck, false}},
          {QStringLiteral("late"), {EmulatedUsbFault::Late, true}},
          {QStringLiteral("status"), {EmulatedUsbFault::Status, true}},
          {QStringLiteral("crc"), {EmulatedUsbFault::Crc, false}},
      };
      bool known = false;
      for (const auto &k : kinds) {
        if (k.first != key) continue;
        known = true;
        // A fault option without '=' has no step; otherwise parse_fault has already written its
        // own message.
        if (eq < 0 || !parse_fault(k.second.first, value, k.second.second, &fault, error)) {
          if (eq < 0) *error = QStringLiteral("\"%1\" needs a step").arg(key);
          return false;
        }
        setup->faults.append(fault);
      }
      if (!known) {
        *error = QStringLiteral("unknown option \"%1\"").arg(field);
        return false;
      }
    }
    if (!ok) {
      *error = QStringLiteral("bad value in \"%1\"").arg(field);
      return false;
    }
  }
  return true;
}

}  // namespace

bool EmulatedUsbBoardSetup::parse_list(const QString &text, QList<EmulatedUsbBoardSetup> *boards, QString *error) {
  boards->clear();
  // On failure the list keeps the boards parsed before the failing entry.
  const QStringList entries = text.split(QLatin1Char(';'), Qt::SkipEmptyParts);
  for (const QString &entry : entries) {
    // Entries of only spaces are skipped too, so they take no board number.
    if (entry.trimmed().isEmpty()) continue;
    EmulatedUsbBoardSetup setup;
    QString why;
    if (!parse_board(entry.trimmed(), &setup, &why)) {
      *error = QStringLiteral("board %1 (\"%2\"): %3").arg(boards->size()).arg(entry.trimmed(), why);
      return false;
    }
    // after must name a board already in the list; the default -1 always passes, and board 2 may
    // use after=0 or after=1 but not after=2.
    if (setup.after >= boards->size()) {
      *error = QStringLiteral("board %1: after=%2 names no earlier board").arg(boards->size()).arg(setup.after);
      return false;
    }
    boards->append(setup);
  }
  return true;
}
