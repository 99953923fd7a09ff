#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The secure-boot key file: three little-endian u32 counts N, K and U, then
// N words of n, K words of ku and U words of uk.
//
// nku_data is N and K followed by the n and ku words; uk_data is the uk words
// alone. The words are secrets: nothing here prints or logs them.
class KeyFile {
 public:
  static constexpr int kHeadSize = 12;

  // Takes the file's bytes. A file shorter than its counts demand is refused
  // with a reason in `error`; nothing is read past the data.
  bool parse(const QByteArray &data, QString *error);

  quint32 n_count() const { return m_n; }
  quint32 ku_count() const { return m_k; }
  quint32 uk_count() const { return m_u; }

  QByteArray nku_data() const;
  QByteArray uk_data() const;

 private:
  QByteArray m_data;
  quint32 m_n = 0;
  quint32 m_k = 0;
  quint32 m_u = 0;
};
