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

// A MAC address handed out: the burn it went to and where it came from.
struct MacHolder {
  quint64 burn;
  int origin;  // index into Macs::origins
  MacSource source;
};

struct Macs {
  QHash<quint64, MacHolder> table;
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
                quint64 *address, QString *first_origin, MacSource source, bool *this_burn) {
  QMutexLocker locker(&record_lock());
  Macs &m = macs();
  const int number = m.origin_numbers.value(origin, -1);
  for (quint64 mac : addresses) {
    const auto holder = m.table.constFind(mac);
    if (holder == m.table.constEnd()) continue;
    // The same counter, list or row of this burn; or the same row given
    // again (the database decides which row is free). A counter standing
    // alike with the one that took the address takes it without a claim.
    if (holder->origin == number && holder->source == source &&
        (holder->burn == burn || source == MacSource::Row))
      continue;
    *address = mac;
    *first_origin = m.origins.at(holder->origin);
    if (this_burn != nullptr) *this_burn = holder->burn == burn;
    return false;
  }
  int recorded = number;
  for (quint64 mac : addresses) {
    const auto holder = m.table.find(mac);
    if (holder != m.table.end()) {
      // A row given again is this burn's now; the address stays recorded
      // when this burn does not take it after all (it went out before).
      holder->burn = burn;
      continue;
    }
    if (recorded < 0) {
      recorded = m.origins.size();
      m.origins << origin;
      m.origin_numbers.insert(origin, recorded);
    }
    m.table.insert(mac, {burn, recorded, source});
    claimed->append(mac);
  }
  return true;
}

bool row_holds(quint64 burn, quint64 mac, QString *origin, bool *this_burn) {
  QMutexLocker locker(&record_lock());
  const Macs &m = macs();
  const auto holder = m.table.constFind(mac);
  if (holder == m.table.constEnd() || holder->source != MacSource::Row) return false;
  *origin = m.origins.at(holder->origin);
  *this_burn = holder->burn == burn;
  return true;
}

void release_macs(const QVector<quint64> &claimed) {
  QMutexLocker locker(&record_lock());
  for (quint64 mac : claimed) macs().table.remove(mac);
}

void forget_macs_for_tests() {
  QMutexLocker locker(&record_lock());
  Macs &m = macs();
  m = Macs();
}

}  // namespace handed_out
