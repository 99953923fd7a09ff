#pragma once

#include <QByteArray>
#include <QFile>
#include <QMap>
#include <QString>
#include <QStringList>

#include <ostream>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

// Readable texts in test failure messages.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QByteArray &data, std::ostream *os) { *os << '"' << data.toHex(' ').toStdString() << '"'; }

// The value of group/key as the file on disk holds it, read without the
// settings library (whose in-process cache could show what was never
// written). Surrounding double quotes are removed.
inline QString disk_value(const QString &path, const QString &group, const QString &key) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("<no file>");
  QString current;
  for (const QByteArray &raw : f.readAll().split('\n')) {
    const QString line = QString::fromUtf8(raw).trimmed();
    if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
      current = line.mid(1, line.size() - 2);
      continue;
    }
    const int eq = line.indexOf(QLatin1Char('='));
    if (eq < 0 || current.compare(group, Qt::CaseInsensitive) != 0) continue;
    if (line.left(eq).trimmed().compare(key, Qt::CaseInsensitive) != 0) continue;
    QString value = line.mid(eq + 1).trimmed();
    if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
      value = value.mid(1, value.size() - 2);
    return value;
  }
  return QStringLiteral("<absent>");
}

// Writes a zip archive holding the given entries (name -> bytes).
inline bool make_zip(const QString &path, const QMap<QString, QByteArray> &entries) {
  QuaZip zip(path);
  if (!zip.open(QuaZip::mdCreate)) return false;
  for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
    QuaZipFile out(&zip);
    if (!out.open(QIODevice::WriteOnly, QuaZipNewInfo(it.key()))) return false;
    out.write(it.value());
    out.close();
  }
  zip.close();
  return zip.getZipError() == 0;
}

// A zip whose entries are stored, so their data lies in the file as it is;
// then one byte inside the first occurrence of `needle` is flipped: only
// the entry's CRC can tell.
inline bool make_damaged_zip(const QString &path, const QMap<QString, QByteArray> &entries, const QByteArray &needle) {
  {
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdCreate)) return false;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
      QuaZipFile out(&zip);
      if (!out.open(QIODevice::WriteOnly, QuaZipNewInfo(it.key()), nullptr, 0, 0, 0)) return false;
      out.write(it.value());
      out.close();
    }
    zip.close();
    if (zip.getZipError() != 0) return false;
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadWrite)) return false;
  QByteArray bytes = file.readAll();
  const int at = bytes.indexOf(needle);
  if (at < 0) return false;
  bytes[at + needle.size() / 2] = char(bytes.at(at + needle.size() / 2) ^ 0x5A);
  return file.seek(0) && file.write(bytes) == bytes.size();
}

// Value callbacks standing in for the core's: they answer the text the
// context points to and record the seq they were asked with.
struct CallbackAnswer {
  QString text;
  int asked_seq = -100;
};
inline QString answer_callback(qint32 seq, void *context) {
  auto *a = static_cast<CallbackAnswer *>(context);
  a->asked_seq = seq;
  return a->text;
}

inline QByteArray bytes(std::initializer_list<int> values) {
  QByteArray b;
  for (int v : values) b.append(char(v));
  return b;
}
