// One burning station's use of an SQL policy, as the burn thread makes it:
// init with the scanned key, one read with a zeroed 64-byte area and len 0,
// then close(true) after the (pretend) burn, or close(false) after a
// failure.
//
//   sql_station <board file> <key> [--hold]
//
// Prints "READ <result> <value 0> <value 1>" and "CLOSE <result>" on
// standard output. With --hold it waits for a line on standard input
// between the read and the close, so that a test can let several stations
// select before any of them updates. Exit code 0 when init, read and close
// all answered 0.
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
    std::fprintf(stderr, "usage: sql_station <board file> <key> [--hold]\n");
    return 2;
  }
  INIArgument board;
  if (board.open(args.at(1)) != 0) return 2;
  QString key = args.at(2);
  const bool hold = args.contains(QStringLiteral("--hold"));

  PolicySQL policy(&board);
  policy.seq = 0;
  policy.ops = PolicyOps::SFC_NAND_SN_WRITE;
  QTextStream out(stdout);
  if (policy.init(nullptr, scanned, &key) != 0) {
    out << "INIT -1" << Qt::endl;
    policy.close(false);
    return 1;
  }
  char area[64] = {};
  const int read = policy.read(area, 0);
  const QList<QByteArray> values = sql_policy_values(area);
  out << "READ " << read << ' ' << QString::fromUtf8(values.value(0)) << ' ' << QString::fromUtf8(values.value(1))
      << Qt::endl;
  if (hold) {
    std::string line;
    std::getline(std::cin, line);
  }
  if (read != 0) {
    policy.close(false);
    return 1;
  }
  const int closed = policy.close(true);
  out << "CLOSE " << closed << Qt::endl;
  return closed == 0 ? 0 : 1;
}
