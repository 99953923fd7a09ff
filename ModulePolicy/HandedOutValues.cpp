#include "HandedOutValues.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include <cstring>
#include <vector>

namespace handed_out {

namespace {

// A set of 64-bit digests in one open-addressed table: 8 bytes per slot,
// at most three quarters of the slots used. 0 marks a free slot.
class DigestSet {
 public:
  bool contains(quint64 digest) const {
    if (m_slots.empty()) return false;
    const size_t mask = m_slots.size() - 1;
    for (size_t at = size_t(digest) & mask;; at = (at + 1) & mask) {
      if (m_slots[at] == digest) return true;
      if (m_slots[at] == 0) return false;
    }
  }
  void insert(quint64 digest) {
    if ((m_count + 1) * 4 > m_slots.size() * 3) grow();
    if (place(&m_slots, digest)) ++m_count;
  }

 private:
  // False when the table holds the digest already.
  static bool place(std::vector<quint64> *table, quint64 digest) {
    const size_t mask = table->size() - 1;
    for (size_t at = size_t(digest) & mask;; at = (at + 1) & mask) {
      quint64 &slot = (*table)[at];
      if (slot == digest) return false;
      if (slot == 0) {
        slot = digest;
        return true;
      }
    }
  }
  void grow() {
    std::vector<quint64> bigger(m_slots.empty() ? 64 : m_slots.size() * 2, 0);
    for (quint64 digest : m_slots)
      if (digest != 0) place(&bigger, digest);
    m_slots.swap(bigger);
  }

  std::vector<quint64> m_slots;
  size_t m_count = 0;
};

// The MAC addresses handed out, each with the burn it went to and where it
// came from, in one open-addressed table: at most three quarters of the
// slots used or left by a forgotten address.
class MacTable {
 public:
  struct Holder {
    quint64 burn;
    int origin;
  };
  const Holder *find(quint64 mac) const {
    if (m_slots.empty()) return nullptr;
    const size_t mask = m_slots.size() - 1;
    for (size_t at = start(mac, mask);; at = (at + 1) & mask) {
      const Slot &slot = m_slots[at];
      if (slot.key == key_of(mac)) return &slot.holder;
      if (slot.key == kFree) return nullptr;
    }
  }
  // The address must not be in the table.
  void insert(quint64 mac, Holder holder) {
    if ((m_used + 1) * 4 > m_slots.size() * 3) grow();
    place(&m_slots, mac, holder);
    ++m_used;
  }
  void forget(quint64 mac) {
    if (m_slots.empty()) return;
    const size_t mask = m_slots.size() - 1;
    for (size_t at = start(mac, mask);; at = (at + 1) & mask) {
      Slot &slot = m_slots[at];
      if (slot.key == kFree) return;
      if (slot.key == key_of(mac)) {
        // Left as a mark, so that the addresses placed past it are found.
        slot.key = kForgotten;
        return;
      }
    }
  }

 private:
  static constexpr quint64 kFree = 0;
  static constexpr quint64 kForgotten = 1;
  struct Slot {
    quint64 key = kFree;  // the address + 2
    Holder holder{0, 0};
  };
  static quint64 key_of(quint64 mac) { return mac + 2; }
  static size_t start(quint64 mac, size_t mask) {
    quint64 h = mac * 0x9E3779B97F4A7C15ull;
    return size_t(h ^ (h >> 29)) & mask;
  }
  static void place(std::vector<Slot> *table, quint64 mac, Holder holder) {
    const size_t mask = table->size() - 1;
    for (size_t at = start(mac, mask);; at = (at + 1) & mask) {
      Slot &slot = (*table)[at];
      if (slot.key == kFree) {
        slot.key = key_of(mac);
        slot.holder = holder;
        return;
      }
    }
  }
  void grow() {
    size_t live = 0;
    for (const Slot &slot : m_slots) live += slot.key > kForgotten ? 1 : 0;
    size_t size = m_slots.empty() ? 64 : m_slots.size();
    while ((live + 1) * 2 > size) size *= 2;
    std::vector<Slot> bigger(size);
    for (const Slot &slot : m_slots)
      if (slot.key > kForgotten) place(&bigger, slot.key - 2, slot.holder);
    m_slots.swap(bigger);
    m_used = live;
  }

  std::vector<Slot> m_slots;
  size_t m_used = 0;  // slots that hold an address or the mark of a forgotten one
};

struct Macs {
  MacTable table;
  QStringList origins;
  QHash<QString, int> origin_numbers;
};

struct Counter {
  DigestSet values;
  QString last;  // the counter's text this process wrote last
};

// Never destroyed: a burn thread may still commit while the process ends.
QMutex &record_lock() {
  static QMutex *const lock = new QMutex;
  return *lock;
}

QHash<QString, Counter> &counters() {
  static QHash<QString, Counter> *const map = new QHash<QString, Counter>;
  return *map;
}

Macs &macs() {
  static Macs *const record = new Macs;
  return *record;
}

std::vector<quint64> digests_of(const QStringList &values) {
  std::vector<quint64> digests;
  for (const QString &value : values) {
    const QByteArray hash = QCryptographicHash::hash(value.toUtf8(), QCryptographicHash::Sha256);
    quint64 digest = 0;
    std::memcpy(&digest, hash.constData(), sizeof digest);
    digests.push_back(digest != 0 ? digest : 1);
  }
  return digests;
}

}  // namespace

QString counter_of(const QString &file, const QString &group, const QString &key) {
  const QFileInfo info(file);
  const QString target = info.canonicalFilePath();
  // Group and key names match ignoring case.
  return (target.isEmpty() ? info.absoluteFilePath() : target) + QLatin1Char('\n') + group.toLower() +
         QLatin1Char('\n') + key.toLower();
}

bool any_of(const QString &counter, const QStringList &values, QString *last) {
  const std::vector<quint64> digests = digests_of(values);
  QMutexLocker locker(&record_lock());
  const auto it = counters().constFind(counter);
  if (it == counters().constEnd()) return false;
  for (quint64 digest : digests) {
    if (it->values.contains(digest)) {
      *last = it->last;
      return true;
    }
  }
  return false;
}

void record(const QString &counter, const QStringList &values, const QString &written) {
  const std::vector<quint64> digests = digests_of(values);
  QMutexLocker locker(&record_lock());
  Counter &c = counters()[counter];
  for (quint64 digest : digests) c.values.insert(digest);
  c.last = written;
}

bool claim_macs(quint64 burn, const QString &origin, const QVector<quint64> &addresses, QVector<quint64> *claimed,
                quint64 *address, QString *first_origin) {
  QMutexLocker locker(&record_lock());
  Macs &m = macs();
  for (quint64 mac : addresses) {
    const MacTable::Holder *holder = m.table.find(mac);
    if (holder != nullptr && holder->burn != burn) {
      *address = mac;
      *first_origin = m.origins.at(holder->origin);
      return false;
    }
  }
  int number = m.origin_numbers.value(origin, -1);
  for (quint64 mac : addresses) {
    if (m.table.find(mac) != nullptr) continue;
    if (number < 0) {
      number = m.origins.size();
      m.origins << origin;
      m.origin_numbers.insert(origin, number);
    }
    m.table.insert(mac, {burn, number});
    claimed->append(mac);
  }
  return true;
}

void release_macs(const QVector<quint64> &claimed) {
  QMutexLocker locker(&record_lock());
  for (quint64 mac : claimed) macs().table.forget(mac);
}

void forget_macs_for_tests() {
  QMutexLocker locker(&record_lock());
  Macs &m = macs();
  m = Macs();
}

}  // namespace handed_out
