#pragma once

#include <QString>
#include <QStringList>

// What this process handed out from each counter kept in a file. A program
// that replaces a counter file while the core burns, without the station
// lock, can put back a counter the core already advanced; the counter kinds
// ask here before they take a value, so that the core never hands out
// again a value it handed out itself from the same counter. A value this
// process never handed out (a counter moved forward, a new prefix) is not
// known here. Kept for the life of the process: a 64-bit digest of each
// value's text (about 16 bytes per value), and the counter's text this
// process wrote last. Safe to use from any thread.
namespace handed_out {

// Names one counter: the file it is written to (where symbolic links lead,
// so two links to one file are one counter), its group and its key.
QString counter_of(const QString &file, const QString &group, const QString &key);

// True when this process already handed out one of `values` from
// `counter`; *last is then the counter's text it wrote there last.
bool any_of(const QString &counter, const QStringList &values, QString *last);

// Records `values` as handed out from `counter`, which now holds `written`.
void record(const QString &counter, const QStringList &values, const QString &written);

}  // namespace handed_out
