/*
 * Lets a page save only the keys the user changed. A load records each key's stored text through
 * read(), then runs the page's declare function in Baseline mode to fix the unchanged shown state.
 * changes() runs the declare function again in Collect mode and compares each declaration with
 * those recorded states. Entries are keyed by file object and by lower-cased group and key, so
 * spellings that differ only in case share one entry. saved() makes a successful save the new
 * baseline.
 */
#include "ChangeTracker.h"

#include <QSet>

#include "INIArgument.h"

StoredText StoredText::of(const QVariant &value) {
  // INIArgument::value() answers int -1 for a missing key; any other value, even the text "-1",
  // counts as present.
  if (value.type() == QVariant::Int && value.toInt() == -1) return absent();
  return with(value.toString());
}

StoredText StoredText::with(const QString &text) {
  return StoredText{true, text.isNull() ? QStringLiteral("") : text};
}

QString StoredText::describe() const { return present ? text : QStringLiteral("(none)"); }

uint qHash(const ChangeTracker::Address &a, uint seed) {
  return qHash(a.key, qHash(a.group, qHash(quintptr(a.ini), seed)));
}

ChangeTracker::Address ChangeTracker::addressOf(INIArgument *ini, const QString &group, const QString &key) {
  return Address{ini, group.toLower(), key.toLower()};
}

void ChangeTracker::beginLoad() { m_entries.clear(); }

QVariant ChangeTracker::read(INIArgument *ini, const QString &group, const QString &key) {
  const QVariant value = ini->value(group, key);
  // operator[] creates the entry when it is missing; its shown state stays unset until endLoad()
  // runs.
  Entry &e = m_entries[addressOf(ini, group, key)];
  e.has_stored = true;
  e.stored = StoredText::of(value);
  return value;
}

void ChangeTracker::endLoad() {
  const QList<Declared> declared = run(Baseline);
  for (const Declared &d : declared) {
    Entry &e = entry(d);
    e.has_shown = true;
    e.shown = d.shown;
  }
}

void ChangeTracker::beginLoad(INIArgument *ini) {
  // Only this file's entries are dropped; endLoad(ini) skips declarations for other files, so
  // their baselines stay.
  for (auto it = m_entries.begin(); it != m_entries.end();) {
    if (it.key().ini == ini)
      it = m_entries.erase(it);
    else
      ++it;
  }
}

void ChangeTracker::endLoad(INIArgument *ini) {
  const QList<Declared> declared = run(Baseline);
  for (const Declared &d : declared) {
    if (d.address.ini != ini) continue;
    Entry &e = entry(d);
    e.has_shown = true;
    e.shown = d.shown;
  }
}

void ChangeTracker::text(INIArgument *ini, const QString &group, const QString &key, const QString &shown) {
  declare(ini, group, key, StoredText::with(shown), StoredText::with(shown));
}

void ChangeTracker::text(INIArgument *ini, const QString &group, const QString &key, const QString &shown,
                         const QString &written) {
  declare(ini, group, key, StoredText::with(shown), StoredText::with(written));
}

void ChangeTracker::choice(INIArgument *ini, const QString &group, const QString &key, const QString &text) {
  // declare() copies the flag into the declaration, and the reset keeps later declarations
  // comparing by shown state.
  m_versus_stored = true;
  declare(ini, group, key, StoredText::with(text), StoredText::with(text));
  m_versus_stored = false;
}

void ChangeTracker::flag(INIArgument *ini, const QString &group, const QString &key, bool on) {
  text(ini, group, key, on ? QStringLiteral("1") : QStringLiteral("0"));
}

void ChangeTracker::absent(INIArgument *ini, const QString &group, const QString &key) {
  declare(ini, group, key, StoredText::absent(), StoredText::absent());
}

// Each group gets a fresh nonzero id; 0 marks keys outside any group.
void ChangeTracker::beginTogether() { m_together = ++m_next_together; }

void ChangeTracker::endTogether() { m_together = 0; }

void ChangeTracker::declare(INIArgument *ini, const QString &group, const QString &key, const StoredText &shown,
                            const StoredText &written) {
  if (m_mode == Idle || ini == nullptr) return;
  m_declared.append(Declared{addressOf(ini, group, key), group, key, shown, written, m_together, m_versus_stored});
}

QList<ChangeTracker::Declared> ChangeTracker::run(Mode mode) {
  m_declared.clear();
  if (!m_declare) return m_declared;
  m_mode = mode;
  m_together = 0;
  // The declare function calls text(), choice() and the others, which append to m_declared; the
  // swap hands the list out and leaves m_declared empty.
  m_declare(*this);
  m_mode = Idle;
  m_together = 0;
  QList<Declared> out;
  out.swap(m_declared);
  return out;
}

ChangeTracker::Entry &ChangeTracker::entry(const Declared &d) {
  Entry &e = m_entries[d.address];
  // A key the page did not read itself: its stored text as it is now.
  if (!e.has_stored) {
    e.has_stored = true;
    e.stored = StoredText::of(d.address.ini->value(d.group, d.key));
  }
  return e;
}

QList<KeyChange> ChangeTracker::changes() {
  const QList<Declared> declared = run(Collect);
  QSet<int> together_changed;
  QList<bool> changed;
  for (const Declared &d : declared) {
    Entry &e = entry(d);
    bool c;
    // A key not shown at load compares what it writes with what is stored. A choice must also
    // differ from the stored text, and when the stored key is absent, its shown state must have
    // moved. Any other key counts only a move of its shown state: shown "A" at load and still "A"
    // is unchanged, even if its written text differs from the stored one.
    if (!e.has_shown)
      c = d.written != e.stored;
    else if (d.versus_stored)
      // An absent key shown as the page showed it at load stays absent.
      c = d.written != e.stored && (e.stored.present || d.shown != e.shown);
    else
      c = d.shown != e.shown;
    changed.append(c);
    if (c && d.together != 0) together_changed.insert(d.together);
  }
  QList<KeyChange> out;
  QSet<QString> seen;
  for (int i = 0; i < declared.size(); ++i) {
    const Declared &d = declared.at(i);
    const Entry &e = m_entries.value(d.address);
    // A key written together with a changed one: when its text differs.
    const bool with_other = d.together != 0 && together_changed.contains(d.together) && d.written != e.stored;
    if (!changed.at(i) && !with_other) continue;
    // Removing a key that is not there is no change.
    if (!d.written.present && !e.stored.present) continue;
    // One change per key: the first declaration wins.
    const QString id = QString::number(quintptr(d.address.ini)) + QLatin1Char('/') + d.address.group +
                       QLatin1Char('/') + d.address.key;
    if (seen.contains(id)) continue;
    seen.insert(id);
    out.append(KeyChange{d.address.ini, d.group, d.key, e.stored, d.written, d.shown});
  }
  return out;
}

void ChangeTracker::saved(const QList<KeyChange> &written) {
  for (const KeyChange &c : written) {
    // Stored becomes what was written and shown becomes the new unchanged state, so the next
    // changes() finds these keys unchanged until they are edited again.
    Entry &e = m_entries[addressOf(c.ini, c.group, c.key)];
    e.has_stored = true;
    e.stored = c.written;
    e.has_shown = true;
    e.shown = c.shown;
  }
}

StoredText ChangeTracker::stored(INIArgument *ini, const QString &group, const QString &key) const {
  return m_entries.value(addressOf(ini, group, key)).stored;
}
