/*
 * Checks a secure-boot key file's head against the file's length and keeps the bytes, then cuts
 * out the two payloads that the three counts mark off.
 */
#include "KeyFile.h"

#include "BlockWriter.h"

bool KeyFile::parse(const QByteArray &data, QString *error) {
  // Cleared first, so a refused file leaves an empty state and both data accessors return empty
  // arrays.
  m_data.clear();
  m_n = m_k = m_u = 0;
  if (data.size() < kHeadSize) {
    if (error != nullptr)
      *error = QStringLiteral("the file has %1 bytes, less than its %2-byte head").arg(data.size()).arg(kHeadSize);
    return false;
  }
  const quint32 n = BlockWriter::get_u32(data, 0);
  const quint32 k = BlockWriter::get_u32(data, 4);
  const quint32 u = BlockWriter::get_u32(data, 8);
  // Three 32-bit counts of 4-byte words always fit in 64 bits.
  const quint64 needed = quint64(kHeadSize) + 4 * (quint64(n) + quint64(k) + quint64(u));
  if (quint64(data.size()) < needed) {
    if (error != nullptr)
      *error = QStringLiteral("the counts %1, %2 and %3 need %4 bytes, the file has %5")
                   .arg(n)
                   .arg(k)
                   .arg(u)
                   .arg(needed)
                   .arg(data.size());
    return false;
  }
  m_data = data;
  m_n = n;
  m_k = k;
  m_u = u;
  return true;
}

QByteArray KeyFile::nku_data() const {
  if (m_data.isEmpty()) return QByteArray();
  // The first 8 head bytes are N and K; with N=2 and K=1 this is those 8 bytes plus the 12 bytes
  // from offset 12, so 20 bytes.
  return m_data.left(8) + m_data.mid(kHeadSize, int(4 * (m_n + m_k)));
}

QByteArray KeyFile::uk_data() const {
  if (m_data.isEmpty()) return QByteArray();
  return m_data.mid(int(kHeadSize + 4 * (m_n + m_k)), int(4 * m_u));
}
