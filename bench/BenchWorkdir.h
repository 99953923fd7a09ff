#pragma once

#include <QString>
#include <QtGlobal>

#include <vector>

// What the benches share: a work directory made from the sample one, chip
// databases of any size, the plain file loop they compare the burn with, and
// small statistics.
namespace bench {

// Copies the sample work directory to `root` as it is. False when a file
// could not be copied.
bool copy_sample_workdir(const QString &root);

// Makes `board` (a file of configs/R3400/) the board of the work directory
// at `root`, with the debug output of the configuration load off. False
// when the selection could not be written.
bool select_board(const QString &root, const QString &board);

// Copies the sample work directory to `root` and makes its eMMC board the
// current one: one file item images/large.bin of `mib` MiB, written in
// chunks of `chunk_bytes` with the data check on (every chunk carries its
// CRC-32), no burn log and no module dumps. False when a file could not be
// written.
bool prepare_workdir(const QString &root, qint64 mib, int chunk_bytes);

// Writes `bytes` as the whole file at `path`. False when it could not.
bool write_file(const QString &path, const QByteArray &bytes);

// Gives the file the time stamps of a station that has been running: not
// written within the last seconds. (While a file's time stamps are that
// recent, a reader compares its bytes at every read, since a rewrite of the
// same size could keep the stamps.)
void age(const QString &path);

// Waits until files written just now are no longer recent in that sense.
void wait_until_not_recent();

// Record `r` of a NOR chip database: chip CHIP<r> with id 0x100000 + r.
QString nor_record(int r);

// A NOR chip database (spiflashinfo.cfg) holding records 0 to n-1, and a
// NAND one (nandinfo.cfg) holding `n` chips.
QByteArray nor_database(int n);
QByteArray nand_database(int n);

// What makes a board file as large as a factory keeps one, to follow its
// groups: a production log kept as comment lines (about a quarter of
// `bytes`), then a group [unitkeys] of per-unit keys, one line of 64 hex
// digits each, for the rest; about `bytes` long. *units: how many keys.
QByteArray factory_padding(qint64 bytes, int *units);

// The item's path inside a work directory made by prepare_workdir().
QString image_path(const QString &root);

// Reads the whole file with read() in `chunk_bytes` pieces and runs zlib's
// crc32() over each: what moving the image would cost without the burn.
// Returns the wall seconds; the CRC goes to `crc`.
double read_crc_seconds(const QString &path, int chunk_bytes, quint32 *crc = nullptr);

// The process's CPU seconds (user and system) so far.
double process_cpu_seconds();

// The process's peak resident memory so far (VmHWM), in KiB; -1 when it
// cannot be read.
qint64 peak_rss_kib();

double median(std::vector<double> values);

}  // namespace bench
