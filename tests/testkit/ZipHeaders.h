#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtGlobal>

// Rewrites the unpacked size that a zip archive's headers give for the
// entry `name`, as a damaged or hostile package would give it: in the
// entry's central-directory record, and in its local header too when
// `local_too` (a reader compares the two when it opens the entry). The data
// stays as it is. Archives without zip64 records only; true when the entry
// was found and the file rewritten.
inline bool set_zip_entry_size(const QString &path, const QString &name, quint32 size, bool local_too) {
  QFile file(path);
  if (!file.open(QIODevice::ReadWrite)) return false;
  QByteArray bytes = file.readAll();
  const auto u16 = [&bytes](int at) { return int(quint8(bytes.at(at))) | int(quint8(bytes.at(at + 1))) << 8; };
  const auto u32 = [&](int at) { return quint32(u16(at)) | quint32(u16(at + 2)) << 16; };
  const auto put32 = [&bytes](int at, quint32 value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = char((value >> (8 * i)) & 0xFF);
  };
  const int end = bytes.lastIndexOf(QByteArray("PK\x05\x06", 4));
  if (end < 0 || end + 22 > bytes.size()) return false;
  const int count = u16(end + 10);
  int record = int(u32(end + 16));
  bool found = false;
  for (int i = 0; i < count && record + 46 <= bytes.size(); ++i) {
    if (u32(record) != 0x02014b50u) return false;
    const int name_length = u16(record + 28);
    if (bytes.mid(record + 46, name_length) == name.toUtf8()) {
      put32(record + 24, size);
      if (local_too) put32(int(u32(record + 42)) + 22, size);
      found = true;
    }
    record += 46 + name_length + u16(record + 30) + u16(record + 32);
  }
  return found && file.seek(0) && file.write(bytes) == bytes.size();
}
