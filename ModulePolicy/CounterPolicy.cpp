/*
 * Runs the burn of the counter kinds. init takes the kind's lock and works the value out from the
 * counter text, or from the text another counter's write kept aside. read commits the value
 * through takeValue before handing out its bytes, and close commits only on success. link_burn
 * must run first, because refusesBurn and the write hooks walk m_burn. beforeCounterWrite sets the
 * alike counters' new texts into the same write and queues Moves, which afterCounterWrite records
 * in the handed_out registry and turns into reserved texts on the items they belong to.
 */
#include "CounterPolicy.h"

#include <climits>

#include "HandedOutValues.h"
#include "INIArgument.h"
#include "PolicyKeys.h"
#include "PolicyText.h"

CounterPolicy::CounterPolicy(KindMutex *kind_mutex) : IPolicy(kind_mutex) {}

int CounterPolicy::init(policy_value_callback, policy_value_callback, void *) {
  if (!lockKind()) return -1;  // stopped while another board held the kind
  // Cleared before prepare() so that a kind whose prepare() reads no counter leaves m_counted
  // false: read() then hands its data straight out, and close() commits nothing.
  m_counted = false;
  m_list = false;
  const int result = prepare();
  // Set here as well as in readCounter(), because an overriding prepare() may not touch m_ready.
  m_ready = result == 0;
  return result;
}

CounterPolicy::Counter CounterPolicy::attributeCounter(INIArgument *board) const {
  return {board, group(), policy_keys::kAttribute, QStringLiteral("the board file")};
}

CounterPolicy::Counter CounterPolicy::listCounter(INIArgument *list, const QString &file_name) const {
  return {list, policy_keys::kDeviceGroup, policy_keys::kDeviceIndex, file_name};
}

int CounterPolicy::listEntry(const QString &index_text, quint64 *index, QString *entry) const {
  const Counter c = counter();
  // ULLONG_MAX is refused just like a non-number.
  if (!policy_text::dec_u64(index_text, index) || *index == ULLONG_MAX) {
    fail(QStringLiteral("%1 index \"%2\" is not a number").arg(c.file_name, index_text));
    return -1;
  }
  *entry = policy_text::of(c.file->value(policy_keys::device_entry_group(*index), policy_keys::kDeviceValue));
  // A missing group or key reads as empty, so the index has run past the last entry.
  if (entry->isEmpty()) {
    fail(QStringLiteral("%1 has no entry device%2: the list is used up").arg(c.file_name).arg(*index));
    return -1;
  }
  return 0;
}

int CounterPolicy::checkList(DeviceListCheck::Compare compare) {
  const Counter c = counter();
  m_list = false;
  if (c.file == nullptr) return 0;  // readCounter() says the file is not open
  const QString refusal = DeviceListCheck::repeatIn(c.file, c.file_name, compare);
  if (!refusal.isEmpty()) {
    fail(refusal);
    return -1;
  }
  m_list = true;
  return 0;
}

void CounterPolicy::link_burn(const QList<IPolicy *> &items) {
  QVector<CounterPolicy *> counters;
  for (IPolicy *item : items) {
    auto *counter = dynamic_cast<CounterPolicy *>(item);
    // Only enabled counter items take part; every other item, and disabled counters, are left out.
    if (counter != nullptr && item->enabled) counters.append(counter);
  }
  for (CounterPolicy *counter : counters) {
    // Each item gets the others but not itself: for A, B and C, A's m_burn is {B, C}.
    counter->m_burn = counters;
    counter->m_burn.removeAll(counter);
  }
}

bool CounterPolicy::stepTo(const QString &, quint64, Step *) const { return false; }

bool CounterPolicy::macRange(const QString &, quint64 *, quint64 *) const { return false; }

namespace {
QString counter_name(const INIArgument *file, const QString &group, const QString &key) {
  return handed_out::counter_of(file->fileName(), group, key);
}

// How long the check of two counters waits for the file's turn.
constexpr int kTurnWaitMs = 15000;
}  // namespace

QString CounterPolicy::overlapRefusal() const {
  const Counter own = counter();
  if (own.file == nullptr) return QString();
  const QString own_text = policy_text::of(own.file->value(own.group, own.key));
  quint64 first = 0;
  quint64 end = 0;
  // A counter with no MAC range, or with nothing left in it, cannot overlap another.
  if (!macRange(own_text, &first, &end) || first >= end) return QString();
  for (const CounterPolicy *item : qAsConst(m_burn)) {
    const Counter c = item->counter();
    // Only other counters in the same file count; another item on the same group and key is the
    // same counter.
    if (c.file != own.file || (c.group == own.group && c.key == own.key)) continue;
    const QString text = policy_text::of(own.file->value(c.group, c.key));
    quint64 other_first = 0;
    quint64 other_end = 0;
    if (!item->macRange(text, &other_first, &other_end) || other_first >= other_end) continue;
    // Example: own [0x10,0x20) and other [0x18,0x30) give shared 0x18, which is below
    // min(0x20,0x30)=0x20, so the burn is refused. Equal first addresses mean the two stand alike.
    // A shared value at or past the smaller end means the ranges are disjoint.
    const quint64 shared = qMax(first, other_first);
    if (first == other_first || shared >= qMin(end, other_end)) continue;
    const QString mine = QStringLiteral("%1/%2 \"%3\"").arg(own.group, own.key, own_text);
    const QString theirs = QStringLiteral("%1/%2 \"%3\" of policy%4 (%5)")
                               .arg(c.group, c.key, text, QString::number(item->index), item->label);
    return QStringLiteral("%1 and %2 in %3 count over the same MAC addresses from %4 on, and do not stand alike: "
                          "they give %5 and %6 next. No item of the burn takes a value. Set the two alike (one next "
                          "address, and each board gets it in both items) or give each a range of its own.")
        .arg(mine, theirs, own.file->fileName(), policy_text::mac_colon(shared), policy_text::mac_colon(first),
             policy_text::mac_colon(other_first));
  }
  return QString();
}

bool CounterPolicy::refusesBurn() {
  // The first check is made without the turn; the turn is taken only to confirm a refusal.
  const QString first = overlapRefusal();
  if (first.isEmpty()) return false;
  // Another board's write moves counters that stand alike together, in one
  // write, but its changes show to this thread's reads one key at a time
  // while it is made, and it may come between the reads of two counters:
  // the counters are read again in the file's turn, where no write is
  // under way.
  INIArgument *file = counter().file;
  QString error;
  // Waits up to kTurnWaitMs and gives up early when stopFlag() is raised.
  if (!file->holdTurn(kTurnWaitMs, &error, stopFlag())) {
    fail(QStringLiteral("%1; the counters could not be read again in the file's turn (%2): the burn is refused")
             .arg(first, error));
    return true;
  }
  const QString refusal = overlapRefusal();
  // The turn is released before logging, as soon as the second read is done.
  file->releaseTurn();
  if (refusal.isEmpty()) return false;
  fail(refusal);
  return true;
}

void CounterPolicy::beforeCounterWrite() {
  const Counter own = counter();
  // Decided before the write: only a list whose checked version is the one being written can carry
  // its check over afterwards.
  m_list_walked = m_list && DeviceListCheck::walked(own.file);
  m_moves.clear();
  const QVector<quint64> addresses = macs();
  if (addresses.isEmpty()) return;
  // The counters that stand alike with this one give the address this
  // counter gives as the file holds it (before it stepped past addresses
  // database rows gave).
  quint64 own_first = 0;
  quint64 own_end = 0;
  if (!macRange(policy_text::of(own.file->value(own.group, own.key)), &own_first, &own_end) || own_first >= own_end)
    return;
  for (CounterPolicy *item : qAsConst(m_burn)) {
    const Counter c = item->counter();
    // Items already taken aside hold a reserved text and are not moved twice.
    if (c.file != own.file || item->m_taken_aside || (c.group == own.group && c.key == own.key)) continue;
    const QString now = policy_text::of(own.file->value(c.group, c.key));
    quint64 first = 0;
    quint64 end = 0;
    // Only counters that stand alike with this one, starting at the same address, are moved.
    if (!item->macRange(now, &first, &end) || first >= end || first != own_first) continue;
    // The first of this burn's addresses the item can step to decides its move; the loop stops
    // there whether or not the move is made.
    for (quint64 mac : addresses) {
      Step step;
      if (!item->stepTo(now, mac, &step)) continue;
      // A counter that another program put back is left to refuse its own
      // value.
      QString last;
      // When any of the step's values was already recorded for that counter, the file is left as
      // it stands.
      if (!handed_out::any_of(counter_name(own.file, c.group, c.key), step.texts, &last)) {
        // Set on the same file object before its write, so the alike counter moves in that same
        // write.
        own.file->setValue(c.group, c.key, step.after);
        m_moves.append({item, now, mac, step});
      }
      break;
    }
  }
}

void CounterPolicy::afterCounterWrite() {
  const Counter own = counter();
  if (m_list_walked) DeviceListCheck::ownWrite(own.file);
  for (const Move &move : qAsConst(m_moves)) {
    const Counter c = move.item->counter();
    // Recorded only after the write, so any_of() in later burns sees the values the write moved
    // past.
    handed_out::record(counter_name(c.file, c.group, c.key), move.step.texts, move.step.after);
    // The item's later readCounter() uses step.at instead of the file, so it takes the value
    // without writing.
    move.item->m_taken_aside = true;
    move.item->m_reserved = move.step.at;
    // This counter stepped past addresses database rows gave: the counter
    // standing alike skips them with it.
    if (move.step.skipped > 0)
      move.item->fail(QStringLiteral("%1 %2/%3 held \"%4\" and stands alike with %5/%6, which gave MAC address %7: "
                                     "it now holds \"%8\", and skipped the %9 addresses before it with it")
                          .arg(own.file->fileName(), c.group, c.key, move.was, own.group, own.key,
                               policy_text::mac_colon(move.mac), move.step.after, QString::number(move.step.skipped)));
  }
  m_moves.clear();
}

int CounterPolicy::prepare() { return readCounter(); }

int CounterPolicy::readCounter() {
  m_ready = false;
  const Counter c = counter();
  if (c.file == nullptr) {
    fail(QStringLiteral("%1 is not open").arg(c.file_name));
    return -1;
  }
  // A reserved text wins over the file, which has already moved past this value.
  m_read = m_taken_aside ? m_reserved : policy_text::of(c.file->value(c.group, c.key));
  if (workOut(m_read) != 0) return -1;
  m_counted = true;
  m_ready = true;
  return 0;
}

bool CounterPolicy::stepPast(quint64 mac) {
  Step step;
  // mac+1 would overflow at ULLONG_MAX. A taken-aside counter keeps the value that was reserved
  // for it.
  if (mac == ULLONG_MAX || m_taken_aside || !stepTo(m_read, mac + 1, &step)) return false;
  // When the stepped text gives no value, m_read stays unchanged and the kind's value is worked
  // out again from it.
  if (workOut(step.at) != 0) {
    workOut(m_read);  // the value stays the one the counter holds
    return false;
  }
  m_read = step.at;
  return true;
}

IPolicy::CounterAdvance CounterPolicy::advance() const {
  const Counter c = counter();
  return {c.file, c.group, c.key, m_read, next(), valueTexts(), macs(), m_taken_aside};
}

QVector<quint64> CounterPolicy::macs() const { return {}; }

int CounterPolicy::read(char *buf, quint64 len) {
  if (!m_ready) return -1;
  // Data that is not a counter value is handed out without a commit; a null buffer is refused.
  if (!m_counted) return buf != nullptr ? handOut(buf, len) : -1;
  // The value is committed on disk before any of its bytes goes out; a buffer too small for size()
  // commits nothing.
  if (!fits(size(), buf, len) || takeValue() != 0) return -1;
  return handOut(buf, len);
}

int CounterPolicy::close(bool ok) {
  // A failed burn, or data that is not a counter value, commits nothing, yet the value is still
  // forgotten and the lock given back.
  const int result = ok && m_ready && m_counted ? takeValue() : 0;
  m_ready = false;
  forgetValue();
  unlockKind();
  return result;
}
