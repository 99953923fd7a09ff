#pragma once

#include <QString>
#include <QStringList>
#include <QVector>
#include <QtGlobal>

// What this process handed out from each counter kept in a file. A program
// that replaces a counter file while the core burns, without the station
// lock, can put back a counter the core already advanced; the counter kinds
// ask here before they take a value, so that the core never hands out
// again a value it handed out itself from the same counter. A value this
// process never handed out (a counter moved forward, a new prefix) is not
// known here. Kept for the life of the process: a 64-bit digest of each
// value's text (13 to 21 bytes per text, as the table's fill varies), and
// the counter's text this process wrote last. Safe to use from any thread.
namespace handed_out {

// Names one counter: the file it is written to (where symbolic links lead,
// so two links to one file are one counter), its group and its key.
QString counter_of(const QString &file, const QString &group, const QString &key);

// True when this process already handed out one of `values` from
// `counter`; *last is then the counter's text it wrote there last.
bool any_of(const QString &counter, const QStringList &values, QString *last);

// Records `values` as handed out from `counter`, which now holds `written`.
void record(const QString &counter, const QStringList &values, const QString &written);

// The MAC addresses this process handed out, whatever they came from (MAC
// counters, MAC lists, the OTP records' addresses, database rows): an
// address is one board's, so a copy of a board file, or another file that
// counts over the same range, gives none of them again; and one board does
// not carry it on two items, except counters standing alike (a MAC item and
// an OTP record of one board file): the second of them takes the address
// the first one's write kept for it, without a claim. Kept for the life of
// the process: 56 to 62 bytes per address (measured with bench_handed_out
// from 1,000 to 2,000,000 addresses); with the texts the counters record
// besides, a board costs 73 to 80 bytes for a MAC item's address and 88 to
// 101 for an OTP record.
//
// Claims `macs` (48-bit values) for the burn `burn`, taken from `origin`
// (the file and key, as messages name them). True when none of them went
// to another board, nor to this burn from another origin: those new to the
// record are recorded for this burn and appended to *claimed, which
// release_macs() forgets again when the value is not taken after all.
// False otherwise: nothing is recorded, *address is that address,
// *first_origin where it came from when it was handed out first and
// *this_burn (when given) whether it went to this burn.
//
// `source` says where `origin` lies: a counter or list of a board file, or a
// database row. A row's address that a board took is also ahead of a MAC
// counter over the same range, which then steps past it (row_holds()). A
// row that gives its address again (the same key, which the database gives
// again once the operator freed the row) takes it over for this burn.
enum class MacSource { File, Row };
bool claim_macs(quint64 burn, const QString &origin, const QVector<quint64> &macs, QVector<quint64> *claimed,
                quint64 *address, QString *first_origin, MacSource source = MacSource::File,
                bool *this_burn = nullptr);
// True when a database row gave `mac` to a board, this burn's (`burn`) or
// another's; *origin then names the row and *this_burn says whether it was
// this burn's.
bool row_holds(quint64 burn, quint64 mac, QString *origin, bool *this_burn);
void release_macs(const QVector<quint64> &claimed);
// Tests only: forgets every MAC address, as a process that starts knows
// none (the cases of a test program hand out the same addresses).
void forget_macs_for_tests();

}  // namespace handed_out
