// One burning station's use of an SQL policy, as the burn thread makes it:
// init with the scanned key, one read with a zeroed 64-byte area and len 0,
// then close(true) after the (pretend) burn, or close(false) after a
// failure.
//
//   sql_station <board file> <key> [--pause] [--hold] [--fail] [--ops <hex>]
//
// Prints "INIT <result>", "READ <result> <value 0> <value 1>" and
// "CLOSE <result> ok" or "CLOSE <result> fail" on standard output. With
// --pause it waits for a line on standard input between the init and the
// read. With --hold it waits for a line on standard input between the read
// and the close: "fail" ends the burn as failed, anything else (or the end
// of input) as burned. --fail ends every burn as failed. --ops sets the
// policy's ops (default SFC_NAND_SN_WRITE). Exit code 0 when init, read and
// close(true) all answered 0, 3 when the burn was ended as failed after a
// good read, 1 otherwise.
#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>
#include <iostream>
#include <string>

#include "INIArgument.h"
#include "PolicySQL.h"

namespace {
QString scanned(qint32, void *context) { return *static_cast<QString *>(context); }
}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 3) {
    std::fprintf(stderr, "usage: sql_station <board file> <key> [--hold] [--fail]\n");
    return 2;
  }
  INIArgument board;
  if (board.open(args.at(1)) != 0) return 2;
  QString key = args.at(2);
  const bool hold = args.contains(QStringLiteral("--hold"));
  bool burned = !args.contains(QStringLiteral("--fail"));

  PolicySQL policy(&board);
  policy.seq = 0;
  policy.ops = PolicyOps::SFC_NAND_SN_WRITE;
  const int ops_at = args.indexOf(QStringLiteral("--ops"));
  if (ops_at > 0 && ops_at + 1 < args.size()) policy.ops = args.at(ops_at + 1).toUInt(nullptr, 16);
  QTextStream out(stdout);
  if (policy.init(nullptr, scanned, &key) != 0) {
    out << "INIT -1" << Qt::endl;
    policy.close(false);
    return 1;
  }
  out << "INIT 0" << Qt::endl;
  std::string line;
  if (args.contains(QStringLiteral("--pause"))) std::getline(std::cin, line);
  char area[64] = {};
  const int read = policy.read(area, 0);
  const QList<QByteArray> values = sql_policy_values(area);
  out << "READ " << read << ' ' << QString::fromUtf8(values.value(0)) << ' ' << QString::fromUtf8(values.value(1))
      << Qt::endl;
  if (hold) {
    std::getline(std::cin, line);
    if (line == "fail") burned = false;
  }
  if (read != 0) {
    policy.close(false);
    return 1;
  }
  const int closed = policy.close(burned);
  out << "CLOSE " << closed << (burned ? " ok" : " fail") << Qt::endl;
  if (closed != 0) return 1;
  return burned ? 0 : 3;
}
