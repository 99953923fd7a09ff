/*
 * Builds configuration trees on disk inside a temporary directory: write and read address files
 * relative to its root, minimal writes the three selection files, copyFrom and copySample fill it
 * from the sample work directory, and activate points config_path at it.
 */
#include "WorkTree.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include "INIArgument.h"

WorkTree::WorkTree() { m_dir.setAutoRemove(true); }

QString WorkTree::write(const QString &relative, const QByteArray &content) const {
  const QString full = file(relative);
  QDir().mkpath(QFileInfo(full).absolutePath());
  QFile f(full);
  // A file that cannot be opened is left unwritten, and its path is still returned.
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(content);
  return full;
}

QByteArray WorkTree::read(const QString &relative) const {
  QFile f(file(relative));
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WorkTree::minimal(const QString &platform, const QString &board, const QByteArray &board_text,
                       const QByteArray &platforms_text, const QByteArray &firmware_text) const {
  // With the defaults this begins with [current], platform="0,R3400" and
  // board=r3400_test_board.cfg, each on its own line, before platforms_text.
  write(QStringLiteral("configs/platforms.cfg"),
        "[current]\nplatform=\"0," + platform.toUtf8() + "\"\nboard=" + board.toUtf8() + "\n" +
            platforms_text);
  write(QStringLiteral("configs/%1/%2").arg(platform, board), board_text);
  write(QStringLiteral("firmwares/%1/config.cfg").arg(platform), "[config]\n" + firmware_text);
  QDir().mkpath(file(QStringLiteral("ddrs")));
}

void WorkTree::activate() const { set_config_path(path()); }

void WorkTree::copyFrom(const QString &source) const {
  QDirIterator it(source, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  const QDir base(source);
  while (it.hasNext()) {
    const QString from = it.next();
    const QString rel = base.relativeFilePath(from);
    QDir().mkpath(QFileInfo(file(rel)).absolutePath());
    // QFile::copy does not overwrite an existing file, so files already in the tree keep their
    // bytes.
    QFile::copy(from, file(rel));
  }
}

void WorkTree::copySample(const QString &board) const {
  copyFrom(source_dir() + QStringLiteral("/examples/workdir"));
  QByteArray platforms = read(QStringLiteral("configs/platforms.cfg"));
  // Only the sample's default selection line is replaced; a file without that line is written back
  // unchanged.
  platforms.replace("board=r3400_evb_v1.cfg", "board=" + board.toUtf8());
  write(QStringLiteral("configs/platforms.cfg"), platforms);
}

QString source_dir() {
  const QByteArray dir = qgetenv("KILNAR_SOURCE_DIR");
  return dir.isEmpty() ? QStringLiteral(KILNAR_SOURCE_DIR_DEFAULT) : QString::fromLocal8Bit(dir);
}
