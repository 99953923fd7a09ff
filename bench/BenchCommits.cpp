#include "BenchCommits.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <vector>

#include "BenchWorkdir.h"
#include "INIArgument.h"
#include "DurableWrite.h"

namespace bench {

bool commits_beside_durable_writes(const QString &path, const QString &group, const QString &key, int first,
                                   int rounds, double *commit_s, double *durable_s, double *first_commit_s,
                                   double *first_durable_s) {
  // As the core opens a file it writes counters into, and commits them:
  // the station lock and the file's turn around the read of the counter,
  // its write and the sync.
  INIArgument ini;
  if (ini.open(path) != 0) return false;
  ini.reserveWrite();
  const QString work_dir = get_config_path();
  set_config_path(QFileInfo(path).absolutePath());
  const QString plain = path + QStringLiteral(".plain");
  std::vector<double> commits, writes;
  bool ok = true;
  // The durable writes replace a file of the same size, as each commit
  // does, and each comes right before its commit, of the bytes the commit
  // then rewrites: so both find the system's memory for a file's pages in
  // the same state (pages a replaced file gave back are quicker to take
  // than new ones, on a busy machine many times so).
  {
    QFile f(path);
    QString error;
    ok = f.open(QIODevice::ReadOnly) && platform::write_file_durably(plain, f.readAll(), &error);
  }
  for (int r = 0; r < rounds && ok; ++r) {
    QFile f(path);
    const QByteArray bytes = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    f.close();
    QString error;
    QElapsedTimer t;
    t.start();
    ok = platform::write_file_durably(plain, bytes, &error);
    writes.push_back(double(t.nsecsElapsed()) / 1e9);
    t.restart();
    CounterTurn turn(&ini, 10000);
    ok = ok && turn.held() && ini::to_int(ini.value(group, key)) != first + r;
    ini.setValue(group, key, QString::number(first + r));
    ok = ini.sync() && ok;
    turn.release();
    commits.push_back(double(t.nsecsElapsed()) / 1e9);
    QFile written(path);
    ok = ok && written.open(QIODevice::ReadOnly) && written.readAll().contains(QByteArray::number(first + r));
  }
  QFile::remove(plain);
  set_config_path(work_dir);
  *commit_s = median(commits);
  *durable_s = median(writes);
  if (first_commit_s != nullptr) *first_commit_s = commits.empty() ? 0 : commits.front();
  if (first_durable_s != nullptr) *first_durable_s = writes.empty() ? 0 : writes.front();
  return ok;
}

}  // namespace bench
