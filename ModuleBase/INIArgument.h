#pragma once

#include <QByteArray>
#include <QObject>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtGlobal>

class QSettings;

// The digest record that INIArgument::copyDigest fills: the SHA-256 of the
// file followed by the digest's length.
struct ini_digest_record {
  quint8 digest[32];
  qint32 length;
};

// One INI-format configuration file. Keys are addressed by group and key;
// values are written as text and read as a variant that holds the integer -1
// when the key is absent. Group and key names match ignoring case. Every
// operation locks the object, so threads may share one INIArgument.
class INIArgument : public QObject {
  Q_OBJECT
 public:
  explicit INIArgument(QObject *parent = nullptr);
  ~INIArgument() override;

  // Binds the object to `path`. A path "." or starting with "./" has its
  // leading "." replaced by the work directory. A missing file is a fatal
  // configuration error ("Not found %1", exit code 1); off the main thread
  // the process goes on and the result is -1.
  int open(const QString &path);
  // The same binding for the configuration editor, which never ends the
  // process: a missing file answers false with "Not found %1" in *error and
  // leaves the object bound as it was.
  bool tryOpen(const QString &path, QString *error);
  // The configuration editor never ends the process: after
  // setMissingFileFatal(false), open() of a missing file answers -1 as off
  // the main thread and keeps the text for takeOpenErrors().
  static void setMissingFileFatal(bool fatal);
  // The "Not found %1" texts of the opens that failed since the last call.
  static QStringList takeOpenErrors();
  // Binds the object to `path` as it is; a missing file reads as empty.
  void setFile(const QString &path);

  // Syncs with the file, then returns the text at group/key, or int -1.
  // A value the settings library parsed as a list reads as its
  // comma-joined text.
  QVariant value(const QString &group, const QString &key);
  // Stores the text; written at the next value(), sync() or destruction.
  int setValue(const QString &group, const QString &key, const QString &value);
  // True when the file has a top-level section of that name, ignoring case.
  bool hasGroup(const QString &group);
  // Removes one key ("group/key") or a whole section ("group").
  void remove(const QString &key);
  void clear();
  // Writes pending changes and reads changes made by others. Returns false
  // when the file could not be written (lines the reader skipped are no
  // write error); the changes of a failed write are dropped.
  bool sync();
  QString fileName() const;
  void fileDigest(QByteArray &out);
  void copyDigest(void *record);

 private:
  QString resolveGroup(const QString &group) const;
  QString resolveKeyPath(const QString &group, const QString &key) const;
  // Replaces a settings object that met a write error by a fresh one.
  void renewIfStale();

  mutable QRecursiveMutex m_lock;
  QString m_fileName;
  QSettings *m_settings = nullptr;
  bool m_stale = false;
};

// Conversions of a value read from an INIArgument, as the configuration
// files are read throughout the system.
namespace ini {
// Decimal integer; 0 for text that is not a decimal number; -1 when absent.
int to_int(const QVariant &v);
// Hexadecimal with or without "0x"; 0 for text that is not hexadecimal and
// when absent.
quint32 to_hex(const QVariant &v);
// Hexadecimal like to_hex, but tells whether the text was a number that
// fits 32 bits.
bool parse_hex(const QVariant &v, quint32 *out);
// False for "", "0" and "false" in any case; true otherwise and when absent.
bool to_bool(const QVariant &v);
// The text; "-1" when absent.
QString to_text(const QVariant &v);
}  // namespace ini

// The work directory under which every configuration file is found.
QString get_config_path();
void set_config_path(const QString &path);

// The three shared configuration files.
extern INIArgument current_config;   // /configs/platforms.cfg
extern INIArgument board_config;     // /configs/<platform>/<board>
extern INIArgument firmware_config;  // /firmwares/<platform>/config.cfg
