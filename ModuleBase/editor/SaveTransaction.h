#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

// The files of one configuration save: their state when the editor loaded
// them, and a copy taken just before the save, so that a save is all or
// nothing and never overwrites what another program (a burn advancing a
// counter) wrote in the meantime.
class SaveTransaction {
 public:
  // Remembers the present content of the files as their load-time state
  // (replacing what was remembered for them).
  void remember(const QStringList &paths);
  // Forgets every load-time state.
  void forget();
  // The files whose content differs from their load-time state. A file
  // without a remembered state is taken as unchanged.
  QStringList changedOnDisk(const QStringList &paths) const;

  // Copies the files as they are now (an absent file is remembered absent).
  void snapshot(const QStringList &paths);
  // Puts every snapshot file back byte for byte (a file that was absent is
  // removed); false, with the paths in *failed, when one could not be.
  bool restore(QStringList *failed = nullptr) const;
  void dropSnapshot() { m_snapshot.clear(); }

  // SHA-256 of the file; an empty array for a file that does not exist.
  static QByteArray digest(const QString &path);

 private:
  struct Copy {
    bool exists = false;
    QByteArray bytes;
  };
  QMap<QString, QByteArray> m_loaded;
  QMap<QString, Copy> m_snapshot;
};
