#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A temporary work directory with the configuration tree the core expects.
// Files are written as given (INI text included), so a test shows exactly
// what the configuration holds.
class WorkTree {
 public:
  WorkTree();

  QString path() const { return m_dir.path(); }
  QString file(const QString &relative) const { return path() + QLatin1Char('/') + relative; }

  // Writes a file (folders made as needed); returns its full path.
  QString write(const QString &relative, const QByteArray &content) const;
  QByteArray read(const QString &relative) const;

  // The three files of a minimal selection: /configs/platforms.cfg naming
  // `platform` and `board`, the board file and the firmware config. Extra
  // text is appended to each.
  void minimal(const QString &platform = QStringLiteral("R3400"),
               const QString &board = QStringLiteral("r3400_test_board.cfg"),
               const QByteArray &board_text = QByteArray(),
               const QByteArray &platforms_text = QByteArray(),
               const QByteArray &firmware_text = QByteArray()) const;

  // Makes this directory the work directory (config_path).
  void activate() const;

  // Copies a tree (for example the sample work directory) into this one.
  void copyFrom(const QString &source) const;

  // Copies the sample work directory into this one with its board file
  // `board` (a file of configs/R3400) selected in place of the default one.
  void copySample(const QString &board) const;

 private:
  QTemporaryDir m_dir;
};

// The project's source folder (for the sample work directory and fixtures).
QString source_dir();
