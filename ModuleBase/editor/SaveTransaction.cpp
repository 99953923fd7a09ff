/*
 * Keeps two maps keyed by path. One holds SHA-256 digests taken at load, which changedOnDisk
 * compares with fresh digests. The other holds byte copies taken before a save, which restore
 * writes back. The intended order is remember after loading, snapshot before writing, then restore
 * or dropSnapshot.
 */
#include "SaveTransaction.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

QByteArray SaveTransaction::digest(const QString &path) {
  QFile f(path);
  // An unreadable or absent file digests as an empty array, so a file absent at load and still
  // absent compares unchanged.
  if (!f.open(QIODevice::ReadOnly)) return QByteArray();
  QCryptographicHash hash(QCryptographicHash::Sha256);
  hash.addData(&f);
  return hash.result();
}

void SaveTransaction::remember(const QStringList &paths) {
  for (const QString &p : paths)
    if (!p.isEmpty()) m_loaded.insert(p, digest(p));
}

void SaveTransaction::forget() { m_loaded.clear(); }

QStringList SaveTransaction::changedOnDisk(const QStringList &paths) const {
  QStringList changed;
  for (const QString &p : paths) {
    auto it = m_loaded.constFind(p);
    if (it == m_loaded.cend()) continue;
    if (digest(p) != it.value()) changed.append(p);
  }
  return changed;
}

void SaveTransaction::snapshot(const QStringList &paths) {
  m_snapshot.clear();
  for (const QString &p : paths) {
    if (p.isEmpty() || m_snapshot.contains(p)) continue;
    Copy c;
    QFile f(p);
    if (f.open(QIODevice::ReadOnly)) {
      c.exists = true;
      c.bytes = f.readAll();
    }
    m_snapshot.insert(p, c);
  }
}

bool SaveTransaction::restore(QStringList *failed) const {
  bool ok = true;
  for (auto it = m_snapshot.cbegin(); it != m_snapshot.cend(); ++it) {
    const QString &path = it.key();
    bool done;
    if (!it->exists) {
      // A file that is already absent counts as restored.
      done = !QFileInfo::exists(path) || QFile::remove(path);
    } else {
      // QSaveFile replaces the target only on commit, so a failed write leaves the file as it is.
      QSaveFile f(path);
      done = f.open(QIODevice::WriteOnly) && f.write(it->bytes) == it->bytes.size() && f.commit();
    }
    if (!done) {
      ok = false;
      if (failed != nullptr) failed->append(path);
    }
  }
  return ok;
}
