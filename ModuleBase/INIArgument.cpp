#include "INIArgument.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSettings>
#include <QStringList>

#include <cstdio>
#include <cstring>

#include "FatalReporter.h"
#include "ConsoleOutput.h"

namespace {
QMutex g_config_path_lock;
QString g_config_path;
QMutex g_open_errors_lock;
bool g_missing_file_fatal = true;
QStringList g_open_errors;
}  // namespace

void INIArgument::setMissingFileFatal(bool fatal) {
  QMutexLocker locker(&g_open_errors_lock);
  g_missing_file_fatal = fatal;
}

QStringList INIArgument::takeOpenErrors() {
  QMutexLocker locker(&g_open_errors_lock);
  QStringList out;
  out.swap(g_open_errors);
  return out;
}

INIArgument current_config;
INIArgument board_config;
INIArgument firmware_config;

QString get_config_path() {
  QMutexLocker locker(&g_config_path_lock);
  if (g_config_path.isEmpty()) g_config_path = QDir::fromNativeSeparators(QDir::currentPath());
  return g_config_path;
}

void set_config_path(const QString &path) {
  QMutexLocker locker(&g_config_path_lock);
  g_config_path = path;
}

INIArgument::INIArgument(QObject *parent) : QObject(parent) {}

INIArgument::~INIArgument() { delete m_settings; }

int INIArgument::open(const QString &path) {
  QMutexLocker locker(&m_lock);
  delete m_settings;
  m_settings = nullptr;
  QString resolved = path;
  // Only "." and "./..." mean "inside the work directory"; "../x" and
  // ".name" are ordinary relative paths.
  if (resolved == QLatin1String(".") || resolved.startsWith(QLatin1String("./")))
    resolved = get_config_path() + resolved.mid(1);
  if (!QFileInfo::exists(resolved)) {
    const QString text = tr("Not found %1").arg(resolved);
    {
      QMutexLocker errors(&g_open_errors_lock);
      if (!g_missing_file_fatal) {
        g_open_errors.append(text);
        return -1;
      }
    }
    platform::fatal(tr("Error"), text, 1);
    return -1;
  }
  m_settings = new QSettings(resolved, QSettings::IniFormat);
  m_stale = false;
  m_fileName = resolved;
  return 0;
}

bool INIArgument::tryOpen(const QString &path, QString *error) {
  QMutexLocker locker(&m_lock);
  QString resolved = path;
  if (resolved == QLatin1String(".") || resolved.startsWith(QLatin1String("./")))
    resolved = get_config_path() + resolved.mid(1);
  if (!QFileInfo::exists(resolved)) {
    if (error != nullptr) *error = tr("Not found %1").arg(resolved);
    return false;
  }
  delete m_settings;
  m_settings = new QSettings(resolved, QSettings::IniFormat);
  m_stale = false;
  m_fileName = resolved;
  return true;
}

void INIArgument::setFile(const QString &path) {
  QMutexLocker locker(&m_lock);
  delete m_settings;
  m_settings = new QSettings(path, QSettings::IniFormat);
  m_stale = false;
  m_fileName = path;
}

QString INIArgument::resolveGroup(const QString &group) const {
  const QStringList groups = m_settings->childGroups();
  if (groups.contains(group)) return group;
  for (const QString &g : groups)
    if (g.compare(group, Qt::CaseInsensitive) == 0) return g;
  return group;
}

QString INIArgument::resolveKeyPath(const QString &group, const QString &key) const {
  const QString g = resolveGroup(group);
  m_settings->beginGroup(g);
  const QStringList keys = m_settings->childKeys();
  m_settings->endGroup();
  QString k = key;
  if (!keys.contains(key)) {
    for (const QString &candidate : keys)
      if (candidate.compare(key, Qt::CaseInsensitive) == 0) {
        k = candidate;
        break;
      }
  }
  return QLatin1Char('/') + g + QLatin1Char('/') + k;
}

QVariant INIArgument::value(const QString &group, const QString &key) {
  QMutexLocker locker(&m_lock);
  if (m_settings == nullptr) return QVariant(int(-1));
  renewIfStale();
  m_settings->sync();
  const QVariant v = m_settings->value(resolveKeyPath(group, key), QVariant(int(-1)));
  if (v.type() == QVariant::StringList) return QVariant(v.toStringList().join(QLatin1Char(',')));
  return v;
}

int INIArgument::setValue(const QString &group, const QString &key, const QString &value) {
  QMutexLocker locker(&m_lock);
  if (m_settings == nullptr) return -1;
  renewIfStale();
  m_settings->setValue(resolveKeyPath(group, key), value);
  return 0;
}

bool INIArgument::hasGroup(const QString &group) {
  QMutexLocker locker(&m_lock);
  if (m_settings == nullptr) return false;
  renewIfStale();
  const QStringList groups = m_settings->childGroups();
  for (const QString &g : groups)
    if (g.compare(group, Qt::CaseInsensitive) == 0) return true;
  return false;
}

void INIArgument::remove(const QString &key) {
  QMutexLocker locker(&m_lock);
  if (m_settings == nullptr) return;
  renewIfStale();
  const QString path = key.startsWith(QLatin1Char('/')) ? key.mid(1) : key;
  const int slash = path.indexOf(QLatin1Char('/'));
  if (slash < 0)
    m_settings->remove(resolveGroup(path));
  else
    m_settings->remove(resolveKeyPath(path.left(slash), path.mid(slash + 1)).mid(1));
}

void INIArgument::clear() {
  QMutexLocker locker(&m_lock);
  if (m_settings == nullptr) return;
  renewIfStale();
  m_settings->clear();
}

bool INIArgument::sync() {
  QMutexLocker locker(&m_lock);
  if (m_settings == nullptr) return true;
  renewIfStale();
  m_settings->sync();
  // A format error is about lines the reader skipped; the write itself went
  // through. Only an access error means the file was not written.
  if (m_settings->status() != QSettings::AccessError) return true;
  // The settings object keeps its first error for good: the next use starts
  // a fresh one on the same file, so the next write is judged on its own.
  m_stale = true;
  return false;
}

void INIArgument::renewIfStale() {
  if (m_settings == nullptr || !m_stale) return;
  const QString path = m_settings->fileName();
  delete m_settings;
  m_settings = new QSettings(path, QSettings::IniFormat);
  m_stale = false;
}

QString INIArgument::fileName() const {
  QMutexLocker locker(&m_lock);
  return m_fileName;
}

void INIArgument::fileDigest(QByteArray &out) {
  QMutexLocker locker(&m_lock);
  QByteArray data;
  if (m_settings != nullptr) {
    QFile f(m_settings->fileName());
    if (f.open(QIODevice::ReadOnly)) data = f.readAll();
  }
  out = QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

void INIArgument::copyDigest(void *record) {
  QByteArray digest;
  fileDigest(digest);
  auto *r = static_cast<ini_digest_record *>(record);
  std::memcpy(r->digest, digest.constData(), sizeof(r->digest));
  r->length = digest.size();
  platform::console_printf("size = %d\n", r->length);
  std::fflush(stdout);
}

namespace ini {

int to_int(const QVariant &v) { return v.toInt(); }

bool parse_hex(const QVariant &v, quint32 *out) {
  if (v.type() != QVariant::String) return false;
  QString text = v.toString().trimmed();
  if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) text = text.mid(2);
  bool ok = false;
  const qulonglong n = text.toULongLong(&ok, 16);
  if (!ok || text.isEmpty() || n > 0xFFFFFFFFull) return false;
  if (out != nullptr) *out = quint32(n);
  return true;
}

quint32 to_hex(const QVariant &v) {
  quint32 n = 0;
  return parse_hex(v, &n) ? n : 0;
}

bool to_bool(const QVariant &v) { return v.toBool(); }

QString to_text(const QVariant &v) { return v.toString(); }

}  // namespace ini
