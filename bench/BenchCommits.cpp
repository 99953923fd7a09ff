#include "BenchCommits.h"

#include <QElapsedTimer>
#include <QFile>

#include <vector>

#include "BenchWorkdir.h"
#include "INIArgument.h"
#include "DurableWrite.h"

namespace bench {

bool commits_beside_durable_writes(const QString &path, const QString &group, const QString &key, int first,
                                   int rounds, double *commit_s, double *durable_s) {
  INIArgument ini;
  if (ini.open(path) != 0) return false;
  const QString plain = path + QStringLiteral(".plain");
  std::vector<double> commits, writes;
  bool ok = true;
  for (int r = 0; r < rounds && ok; ++r) {
    QElapsedTimer t;
    t.start();
    ini.setValue(group, key, QString::number(first + r));
    ok = ini.sync();
    commits.push_back(double(t.nsecsElapsed()) / 1e9);
    QFile f(path);
    const QByteArray bytes = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    ok = ok && bytes.contains(QByteArray::number(first + r));
    QString error;
    t.restart();
    ok = ok && platform::write_file_durably(plain, bytes, &error);
    writes.push_back(double(t.nsecsElapsed()) / 1e9);
  }
  QFile::remove(plain);
  *commit_s = median(commits);
  *durable_s = median(writes);
  return ok;
}

}  // namespace bench
