#include "DeviceListCheck.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

#include "INIArgument.h"
#include "PolicyKeys.h"
#include "PolicyText.h"
#include "RegularFile.h"

namespace {

// What tells one version of a file from another.
struct Stamp {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec mtime{};
  timespec ctime{};
  bool operator==(const Stamp &o) const {
    return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
           mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
           ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

// The file a symbolic link leads to, as INIArgument reads it.
Stamp stamp_of(const QString &path) {
  struct stat st {};
  Stamp s;
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return s;
  s.exists = true;
  s.device = st.st_dev;
  s.inode = st.st_ino;
  s.size = st.st_size;
  s.mtime = st.st_mtim;
  s.ctime = st.st_ctim;
  return s;
}

struct Walked {
  Stamp stamp;  // the file's before it was walked
  DeviceListCheck::Compare compare;
  QString refusal;
};

// Never destroyed: a burn thread may still check while the process ends.
QMutex &walks_lock() {
  static QMutex *const lock = new QMutex;
  return *lock;
}

QHash<QString, Walked> &walks() {
  static QHash<QString, Walked> *const map = new QHash<QString, Walked>;
  return *map;
}

QString path_of(INIArgument *list) { return QFileInfo(list->fileName()).absoluteFilePath(); }

QString entry_of(INIArgument *list, quint64 n) {
  return policy_text::of(list->value(policy_keys::device_entry_group(n), policy_keys::kDeviceValue));
}

// The entries' identities, each with its entry number. Two entries of one
// identity are read and compared again (see walk()).
using Seen = std::vector<std::pair<quint64, quint64>>;

quint64 text_identity(const QString &text) {
  return quint64(qHash(text, 0x6b696c6eu)) << 32 | quint64(qHash(text, 0x61726c73u));
}

quint64 bytes_identity(const char *d, int n) {
  quint64 h = 0xcbf29ce484222325ull;  // FNV-1a
  for (int i = 0; i < n; ++i) h = (h ^ quint8(d[i])) * 0x100000001b3ull;
  return h;
}

// The entries a burn can reach: from device0 up to the first missing or
// empty one, then from the list's index up to the next such one when the
// index lies past that. `value_of` answers an entry's value (empty when
// missing); `take` is given each entry's number and value.
template <typename ValueOf, typename Take>
void reachable(const ValueOf &value_of, quint64 index, const Take &take) {
  const auto run = [&](quint64 from) {
    quint64 n = from;
    for (; n != ULLONG_MAX; ++n) {
      const auto value = value_of(n);
      if (value.isEmpty()) break;
      take(n, value);
    }
    return n;
  };
  if (run(0) < index) run(index);
}

// A list file's entries read from its bytes in one pass, when every line
// of it is plain: blank, a comment (";"), a header "[name]" or a line
// "key=value", with names of letters, digits and "_" only, each section
// and each key of a section (at most 8) once, values of letters, digits and
// "-_.:+/" only, no byte-order mark and no lone carriage return. The
// settings library reads such a line as it stands (a value is its text,
// the blanks around it dropped), so these are the entries the list's own
// reads give. *entries: the values of the sections "device<N>" (as
// device_entry_group() names them) with a key "value", sorted by N. False
// when a line is not plain.
struct RawEntry {
  quint64 number;
  int offset;  // of the value in the bytes
  int length;
};

bool is_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_plain_value_byte(char c) {
  return is_name_byte(c) || c == '-' || c == '.' || c == ':' || c == '+' || c == '/';
}

// N when [from, to) is "device<N>" in any case, N written as
// QString::number writes it; -1 otherwise.
qint64 device_number(const char *d, int from, int to) {
  if (to - from < 7 || qstrnicmp(d + from, "device", 6) != 0) return -1;
  from += 6;
  if (d[from] == '0' && to - from > 1) return -1;
  quint64 n = 0;
  for (int i = from; i < to; ++i) {
    if (d[i] < '0' || d[i] > '9' || n > (quint64(LLONG_MAX) - 9) / 10) return -1;
    n = n * 10 + quint64(d[i] - '0');
  }
  return qint64(n);
}

bool plain_entries(const QByteArray &bytes, std::vector<RawEntry> *entries) {
  if (bytes.startsWith("\xEF\xBB\xBF")) return false;
  const char *d = bytes.constData();
  const int n = bytes.size();
  QSet<QByteArray> other_sections;       // lower case
  std::vector<quint64> device_sections;  // every "device<N>" header's N
  std::vector<std::pair<int, int>> keys;  // of the current section: offset, length
  qint64 number = -1;                    // of the current section when it is an entry
  for (int pos = 0; pos < n;) {
    const char *nl = static_cast<const char *>(std::memchr(d + pos, '\n', size_t(n - pos)));
    const int end = nl != nullptr ? int(nl - d) : n;
    int a = pos, b = end;
    pos = end + 1;
    if (b > a && d[b - 1] == '\r') --b;
    while (a < b && (d[a] == ' ' || d[a] == '\t')) ++a;
    while (b > a && (d[b - 1] == ' ' || d[b - 1] == '\t')) --b;
    if (a == b || d[a] == ';') {
      if (a < b && std::memchr(d + a, '\r', size_t(b - a)) != nullptr) return false;
      continue;
    }
    if (d[a] == '[') {
      if (d[b - 1] != ']' || b - a < 3) return false;
      for (int i = a + 1; i < b - 1; ++i)
        if (!is_name_byte(d[i])) return false;
      keys.clear();
      number = device_number(d, a + 1, b - 1);
      if (number >= 0) {
        device_sections.push_back(quint64(number));
      } else {
        const QByteArray name = QByteArray(d + a + 1, b - a - 2).toLower();
        if (other_sections.contains(name)) return false;
        other_sections.insert(name);
      }
      continue;
    }
    int eq = a;
    while (eq < b && is_name_byte(d[eq])) ++eq;
    int key_end = eq;
    while (eq < b && (d[eq] == ' ' || d[eq] == '\t')) ++eq;
    if (key_end == a || eq == b || d[eq] != '=') return false;
    int value = eq + 1;
    while (value < b && (d[value] == ' ' || d[value] == '\t')) ++value;
    for (int i = value; i < b; ++i)
      if (!is_plain_value_byte(d[i])) return false;
    const int key_length = key_end - a;
    for (const auto &key : keys)
      if (key.second == key_length && qstrnicmp(d + key.first, d + a, uint(key_length)) == 0) return false;
    if (keys.size() == 8) return false;
    keys.emplace_back(a, key_length);
    if (number >= 0 && key_length == 5 && qstrnicmp(d + a, "value", 5) == 0)
      entries->push_back({quint64(number), value, b - value});
  }
  std::sort(device_sections.begin(), device_sections.end());
  if (std::adjacent_find(device_sections.begin(), device_sections.end()) != device_sections.end()) return false;
  std::sort(entries->begin(), entries->end(), [](const RawEntry &x, const RawEntry &y) { return x.number < y.number; });
  return true;
}

// The identities of the entries a burn can reach, read from the list's
// bytes when they are plain; false (nothing read) otherwise.
bool seen_in_bytes(INIArgument *list, bool macs, quint64 index, Seen *seen) {
  QFile file;
  QString why;
  if (!platform::open_regular_file(file, list->fileName(), QIODevice::ReadOnly, O_RDONLY, &why)) return false;
  const qint64 size = file.size();
  if (size <= 0 || size > qint64(INT_MAX)) return false;
  QByteArray bytes(int(size), Qt::Uninitialized);
  if (file.read(bytes.data(), size) != size) return false;
  file.close();
  std::vector<RawEntry> entries;
  if (!plain_entries(bytes, &entries)) return false;
  // Entries are looked up in number order: the next one is mostly the
  // one after the last.
  size_t at = 0;
  const auto value_of = [&](quint64 n) {
    if (at >= entries.size() || entries[at].number != n)
      at = size_t(std::lower_bound(entries.begin(), entries.end(), n,
                                   [](const RawEntry &e, quint64 k) { return e.number < k; }) -
                   entries.begin());
    if (at >= entries.size() || entries[at].number != n) return QByteArray();
    const RawEntry &e = entries[at++];
    const QByteArray value = QByteArray::fromRawData(bytes.constData() + e.offset, e.length);
    return value == "-1" ? QByteArray() : value;
  };
  reachable(value_of, index, [&](quint64 n, const QByteArray &value) {
    quint64 identity = 0;
    if (!macs)
      identity = bytes_identity(value.constData(), value.size());
    else if (!policy_text::mac(QString::fromLatin1(value), &identity))
      return;
    seen->emplace_back(identity, n);
  });
  return true;
}

QString walk(INIArgument *list, const QString &name, DeviceListCheck::Compare compare) {
  const bool macs = compare == DeviceListCheck::Compare::Mac;
  quint64 index = 0;
  if (!policy_text::dec_u64(policy_text::of(list->value(policy_keys::kDeviceGroup, policy_keys::kDeviceIndex)), &index))
    index = 0;
  // A plain list (every list the station writes) is read from its bytes in
  // one pass; any other is read entry by entry through its own reads.
  Seen seen;
  if (!seen_in_bytes(list, macs, index, &seen)) {
    seen.clear();
    reachable([&](quint64 n) { return entry_of(list, n); }, index, [&](quint64 n, const QString &value) {
      quint64 identity = 0;
      if (!macs)
        identity = text_identity(value);
      else if (!policy_text::mac(value, &identity))
        return;
      seen.emplace_back(identity, n);
    });
  }
  std::sort(seen.begin(), seen.end());

  // Of the values held twice, the one whose second entry comes first.
  quint64 first = 0, second = ULLONG_MAX;
  QString value;
  for (size_t run = 0; run < seen.size();) {
    size_t next = run + 1;
    while (next < seen.size() && seen[next].first == seen[run].first) ++next;
    if (next - run > 1) {
      // The entries are read again through the list's own reads, in number
      // order, and compared as the burn would hand them out: the first one
      // whose value an earlier entry holds ends the run's search.
      QHash<QString, quint64> earlier;  // value as handed out -> its first entry
      for (size_t i = run; i < next && seen[i].second < second; ++i) {
        const QString text = entry_of(list, seen[i].second);
        quint64 mac = 0;
        if (macs ? !policy_text::mac(text, &mac) : text.isEmpty()) continue;
        const QString key = macs ? policy_text::mac_colon(mac) : text;
        const auto found = earlier.constFind(key);
        if (found == earlier.constEnd()) {
          earlier.insert(key, seen[i].second);
          continue;
        }
        first = found.value();
        second = seen[i].second;
        value = macs ? QStringLiteral("the MAC address %1").arg(key) : QStringLiteral("\"%1\"").arg(text);
        break;
      }
    }
    run = next;
  }
  if (second == ULLONG_MAX) return QString();
  return QStringLiteral("%1 holds %2 twice, in device%3 and device%4: a value may go to one board only, so no value "
                        "of the list is handed out until one of the two entries is changed")
      .arg(name, value)
      .arg(first)
      .arg(second);
}

}  // namespace

QString DeviceListCheck::repeatIn(INIArgument *list, const QString &name, Compare compare) {
  const QString path = path_of(list);
  const Stamp before = stamp_of(path);
  {
    QMutexLocker locker(&walks_lock());
    const auto it = walks().constFind(path);
    if (it != walks().constEnd() && it->compare == compare && before.exists && it->stamp == before) return it->refusal;
  }
  // Read by the list's own reads: a version written meanwhile has another
  // stamp than `before`, and is walked again at the next check.
  const QString refusal = walk(list, name, compare);
  QMutexLocker locker(&walks_lock());
  walks().insert(path, {before, compare, refusal});
  return refusal;
}

bool DeviceListCheck::walked(INIArgument *list) {
  const QString path = path_of(list);
  const Stamp now = stamp_of(path);
  QMutexLocker locker(&walks_lock());
  const auto it = walks().constFind(path);
  return it != walks().constEnd() && now.exists && it->stamp == now;
}

void DeviceListCheck::ownWrite(INIArgument *list) {
  const QString path = path_of(list);
  const Stamp now = stamp_of(path);
  QMutexLocker locker(&walks_lock());
  const auto it = walks().find(path);
  if (it != walks().end()) it->stamp = now;
}
