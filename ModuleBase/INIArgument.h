#pragma once

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWaitCondition>
#include <QtGlobal>

#include <atomic>
#include <memory>

#include "IniStore.h"
#include "StationLock.h"

// The digest record that INIArgument::copyDigest fills: the SHA-256 of the
// file followed by the digest's length.
struct ini_digest_record {
  quint8 digest[32];
  qint32 length;
};

// One INI-format configuration file. Keys are addressed by group and key;
// values are written as text and read as a variant that holds the integer -1
// when the key is absent. Group and key names match ignoring case. Threads
// may share one INIArgument.
//
// Reads: a read shows one version of the file as read (as the settings
// library reads it, see IniStore.h) with this object's changes that are not
// written yet over it, so a thread always reads its own change back. A read
// never writes and never waits for a write or a lock another thread holds
// while it works on the file; it reads the file again when it changed on
// disk: its size, device, inode, or its modification or change time in
// nanoseconds differ, or, while a further write could still fall within
// the clock tick of its time stamps, its bytes differ. So an outside
// rewrite is seen by the next read even when it keeps the size and the
// stamps. A stamp proves the bytes unchanged only once the last check of
// the bytes began a tick after the stamp's times (the kernel's tick on a
// local file system with sub-second stamps, a few seconds elsewhere): after
// a write the next read compares a small file's bytes once, and a large
// file's (of a MiB or more) is compared by CounterTurn once the tick has
// passed and its locks are let go. Versions are never changed once read,
// so readers of one version never see a part of a write. Objects of one
// process on one file (also through links) see each other's writes: a read
// that finds a later write of another object than the version it shows
// takes that object's version (or reads the file), so it never shows a
// value older than one whose sync() answered true before the read began.
//
// Writes: changes are pending on the object until a commit writes them:
// sync(), the event loop of the object's thread (soon after a change), the
// end of the object or of the process, or a rebinding. A commit takes the
// object's turn, waits for the commits of this process on the file that
// came before it (served in the order they came), and takes the file's own
// lock (on the file a symbolic link leads to: writers of other processes
// take turns through it), judges the file's current text as a read does
// (a text the reads refuse is never written onto), splices the changes in -
// only the lines of changed keys change - and replaces the file durably. It reuses the text of the
// version it holds when the stamp proves the file unchanged, and reads and
// compares it otherwise. sync() answers for every change made on the object
// before it was called, whichever thread's commit carried it. Changes the
// end of the object or of the process cannot write are named in the log:
// nobody can be answered for them.
class INIArgument : public QObject {
  Q_OBJECT
 public:
  explicit INIArgument(QObject *parent = nullptr);
  ~INIArgument() override;

  // Binds the object to `path`. A path "." or starting with "./" has its
  // leading "." replaced by the work directory. A missing file is a fatal
  // configuration error ("Not found %1", exit code 1), and so is a file that
  // cannot be read ("Could not read %1: <reason>"): no right to read it, no
  // regular file ("is a folder, not a file", "is a FIFO, not a file": nothing
  // waits on it), a text that ends inside an open double quote ("line <n>
  // opens a double quote that the line does not close"), or a text holding a
  // value only the settings library reads that it could not read (the file
  // kept changing while it was read). Off the main thread
  // the process goes on and the result is -1 (see also DeferredOpenErrors).
  // Once bound, the file must stay: while it is gone it reads as it was
  // last read, and a write fails ("the file is gone") instead of making a
  // new file. The same holds for a later version that cannot be read or is
  // refused: it reads as the version before, and a write fails naming the
  // file and the reason, leaving the file's bytes as they are. An
  // open of the file the object holds, whose stamp (or bytes) show it
  // unchanged, keeps what was read and checked of it.
  int open(const QString &path);
  // The same binding for the configuration editor, which never ends the
  // process: a missing or unreadable file answers false with the text in
  // *error and leaves the object bound as it was.
  bool tryOpen(const QString &path, QString *error);
  // open() in two steps, for files that are bound together or not at all:
  // readForOpen() reads and judges the file at `path` as open() does (the
  // "." rule included) and leaves the object bound as it was; bindRead()
  // then binds that reading to the object that made it, which cannot fail
  // (false, binding nothing, for a refused reading).
  class OpenReading;
  OpenReading readForOpen(const QString &path);
  bool bindRead(const OpenReading &reading);
  // The configuration editor never ends the process: after
  // setMissingFileFatal(false), open() of a missing file answers -1 as off
  // the main thread and keeps the text for takeOpenErrors().
  static void setMissingFileFatal(bool fatal);
  // The "Not found %1" texts of the opens that failed since the last call.
  static QStringList takeOpenErrors();
  // Tests only: file time stamps read as if the file system kept them in
  // steps of `ns` nanoseconds (as one with whole-second stamps does), so
  // that every rewrite within a step keeps them; 0: as the file system
  // keeps them.
  static void setStampStepForTests(qint64 ns);
  // Whether the time stamps of the file at `path` (the file a symbolic link
  // leads to) are kept in steps of less than a millisecond by this machine's
  // clock, so that a stamp a millisecond old proves the bytes.
  static bool hasFineStamps(const QString &path);
  // Tests only: files on `device` are taken to lie on a file system of
  // `type` (a statfs f_type), as one that this machine cannot mount here;
  // type 0 ends that.
  static void setFileSystemTypeForTests(quint64 device, unsigned long type);
  // Tests only: how many commits and turns of this process hold or wait
  // for their turn on the file at `path` (see FileRecord).
  static int turnQueueForTests(const QString &path);
  // Reports the text of a failed open as open() does: kept for the
  // DeferredOpenErrors of this thread, or for takeOpenErrors(), or fatal.
  static void reportOpenError(const QString &text);
  // While one lives on a thread, the failed opens of that thread are kept
  // in it instead of being reported: whoever holds locks around the opens
  // (the module manager around the modules' reloads) takes the texts and
  // reports them with reportOpenError() once it holds none. Objects nest.
  class DeferredOpenErrors {
   public:
    DeferredOpenErrors();
    ~DeferredOpenErrors();
    DeferredOpenErrors(const DeferredOpenErrors &) = delete;
    DeferredOpenErrors &operator=(const DeferredOpenErrors &) = delete;
    QStringList take();

   private:
    friend class INIArgument;
    DeferredOpenErrors *m_outer;
    QStringList m_errors;
  };
  // Binds the object to `path` as it is; a missing file reads as empty.
  void setFile(const QString &path);
  // Why open() would refuse the file at `path` (no "." rule): "Not found
  // <path>" or "Could not read <path>: <reason>"; empty when it opens.
  static QString openRefusal(const QString &path);

  // Takes the object's turn and the file's own lock (the one every write of
  // the file takes, on the file a symbolic link leads to) and keeps them
  // until releaseTurn() on the same thread: the reads made meanwhile and the
  // next write are one step that no other writer of the file, in this
  // process or another, comes between. Waits at most timeout_ms; false with
  // *error when the lock could not be taken, or when *stop (when given) was
  // set meanwhile. Other threads that change keys of the object or write it
  // wait meanwhile; their reads do not, and see the turn's changes as the
  // holder sets them, one key at a time, before they are written: a reader
  // that needs two keys of one write as one step reads them inside a turn.
  bool holdTurn(int timeout_ms, QString *error, const std::atomic<bool> *stop = nullptr);
  void releaseTurn();
  // Before a write that must be quick: readies the memory the next write of
  // a large file builds its text in (CounterTurn calls it before its turn).
  void reserveWrite();
  // Notes the bound file as one the station reads, once per load of the
  // configuration (see StationFiles.h): a file kept bound unchanged across
  // loads is not opened again, yet the new load reads it. Binding and
  // reading the object note it.
  void noteStationFile();
  // After the object's write of a large file, with no lock held: compares
  // the file with what was written once the stamps' tick has passed, so
  // that readers find the stamp proven (CounterTurn calls it when it lets
  // go).
  void proveWrite();

  // The text at group/key (this object's pending change of it when there
  // is one), or int -1; the file is read again when it changed. A value the
  // settings library parsed as a list reads as its comma-joined text.
  QVariant value(const QString &group, const QString &key);
  // Stores the text; written at the next sync(), when the event loop of the
  // object's thread runs, at a rebinding or at the object's end. Waits while
  // another thread holds the object's turn or commits.
  int setValue(const QString &group, const QString &key, const QString &value);
  // True when the key is present; names match ignoring case as in value().
  bool contains(const QString &group, const QString &key);
  // True when the file has a top-level section of that name, ignoring case
  // (pending changes count; the file is not read again first).
  bool hasGroup(const QString &group);
  // The top-level sections as the file spells them, pending changes over
  // them: a list file is walked by the entries it holds, not by its count.
  QStringList groups();
  // The keys of one section (matched as in value()) as the file spells
  // them; a key below a subsection reads as "sub/key". Empty when the
  // section holds none.
  QStringList keys(const QString &group);
  // Removes one key ("group/key") or a whole section ("group").
  void remove(const QString &key);
  void clear();
  // Writes the pending changes and reads changes made by others. Waits for
  // a commit or a turn of another thread. True when every change made on
  // the object before the call is in the file, whichever thread's commit
  // (a sync(), the event loop's) carried it; false when one of them could
  // not be written (lines the reader skipped are no write error), with the
  // reason in errorString(). The changes of a failed write are dropped; the
  // failure is answered to every sync() called after the change was made,
  // until a sync() of the thread that made the change has answered it
  // (threads are told apart by numbers never given twice), whatever
  // binding of the object came between. A thread that ended can be
  // answered no more: a failure whose every maker ended (a change left to
  // the event loop) is answered until a later change of the object lands
  // in its file.
  bool sync();
  // Why the last failed write failed.
  QString errorString() const;
  QString fileName() const;
  // Writes pending changes when the process ends (not for callers).
  void flushAtExit();
  void fileDigest(QByteArray &out);
  void copyDigest(void *record);

 private:
  // What identifies one version of the file on disk.
  struct FileStamp {
    bool exists = false;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1;
    qint64 mtime_ns = 0;
    qint64 ctime_ns = 0;
    bool operator==(const FileStamp &other) const;
  };
  // One version of the file as read or written: its bytes, their reading
  // and the stamp the file had before they were read (after they were
  // written). Never changed once shared, but for `checked_ns`; its reading
  // is only copied (into an Overlay, or by a write), never asked, since
  // asking fills its caches. `read`: false when the file with that stamp
  // could not be read (or was refused) and the bytes are those read before.
  struct FileRecord;
  struct Version {
    QByteArray bytes;
    ini_store::Snapshot snapshot;
    FileStamp stamp;
    bool read = true;
    // The writes of this process to the file read that the version holds
    // at least, counted in `record` (the file's, when it was read or
    // written): counts of two records say nothing of each other.
    quint64 commits = 0;
    std::shared_ptr<FileRecord> record;
    // When the file was last known to hold the bytes.
    mutable std::atomic<qint64> checked_ns{0};
    void noteChecked(qint64 when_ns) const;
  };
  using VersionPtr = std::shared_ptr<const Version>;
  using NewVersion = std::shared_ptr<Version>;
  // Memory the next text of a large file is built in: readied before a
  // write (reserveWrite()), or the text of a version of the object that
  // nobody holds any more, handed back when its last holder lets go of it,
  // so that no thread writes into bytes another may still read.
  // Only an object that writes keeps any: a reader's versions are let go.
  struct SpareText {
    QMutex lock;
    QByteArray text;
    bool writes = false;  // the object wrote, or readied a write
    void offer(QByteArray &&bytes);  // kept by a writer when larger than the one kept
    QByteArray take(bool for_write = false);
  };
  using SparePtr = std::shared_ptr<SpareText>;
  // A version whose text goes to `spare` at its end (none when null).
  static NewVersion newVersion(const SparePtr &spare);
  // The writes of this process to one file (the file a path leads to,
  // links followed): how many, the version the last one left, and the
  // queue of the process's writers, which take the file's lock (and write
  // and record their writes) one after the other in the order they came.
  struct FileRecord {
    QString path;
    std::atomic<quint64> commits{0};
    QMutex lock;  // `latest`, `queue` and `tickets`
    std::weak_ptr<const Version> latest;
    QWaitCondition turn_free;
    QList<quint64> queue;  // the writers waiting, the one writing first
    quint64 tickets = 0;
    // Waits at most timeout_ms (and until *stop is set) for the writers
    // before this one; false with *error when it gave up.
    bool takeTurn(int timeout_ms, const std::atomic<bool> *stop, QString *error);
    void letGo();
  };
  using RecordPtr = std::shared_ptr<FileRecord>;
  // The file's record, found by the file's name in constant time; a record
  // leaves the table when no object holds it.
  static RecordPtr recordOf(const QString &path);
  // What a file operation needs of the object, taken under m_lock.
  struct Binding {
    VersionPtr version;
    QString path;
    bool fine_stamps = false;
    quint64 generation = 0;
    bool required = false;
    RecordPtr record;
  };
  // A change not written yet, numbered in the order changes are made, with
  // the number of the thread that made it (see threadNumber()).
  struct Pending {
    quint64 number;
    quint64 maker;
    ini_store::Change change;
  };
  // Changes whose write failed, until the threads that made them were told;
  // kept whatever binding comes between.
  struct Failure {
    quint64 first;  // the number of the first change
    QList<quint64> makers;
    QString error;
  };
  // The calling thread's number: threads are numbered as they first ask,
  // and a number is never given again (a thread's id is, once it ended).
  // A number counts as ended once its thread's thread-local objects are
  // destroyed.
  static quint64 threadNumber();
  // Whether a warning that the file at `path` cannot be read (`what` 'r')
  // or written ('w') for `reason` is to be said, the file having `stamp`:
  // a reason is said once, however often it is met, until the file is read
  // or written again (a count owed to a refused file is tried every
  // second). An empty reason tells that the file was read with `stamp`, or
  // written. A write's reason counts the file as read again only when read
  // with other stamps than when the reason was last met: a file that reads
  // well and cannot be written (a second hard link) is read after each
  // failed write, and by each new object of it.
  static bool sayOnce(QChar what, const QString &path, const QString &reason, const FileStamp &stamp);

  static FileStamp stampOf(const QString &path);
  // When a check of the file's bytes begins late enough for any later
  // change to show in the stamp (see the class comment).
  static qint64 proofTime(const FileStamp &stamp, bool fine_stamps);
  // True when the file at `path`, found with `stamp`, still holds `v`: the
  // stamp is `v`'s and proves its bytes, or the file holds exactly those
  // bytes, compared piece by piece (the check is noted in `v`). `wait`: a
  // large file is compared once a short tick has passed, rather than now
  // and at every read until then.
  static bool stillHolds(const QString &path, const FileStamp &stamp, const Version &v, bool fine_stamps, bool wait);
  Binding binding() const;
  // Writes pending changes (with m_write_lock held), then forgets the file.
  // `ending`: at the object's end, where a change not written is named in
  // the log.
  void release(bool ending = false);
  // `required`: bound by open() or tryOpen(), so the file must stay.
  // `read`: the version of the file just read, when the caller read it.
  void bind(const QString &path, bool required, const VersionPtr &read = nullptr);
  // Reads the file at `path` as one version, holding the writes `record`
  // counted before the read. *why: why it could not be read or is refused
  // (`read` false then), else empty.
  static NewVersion readVersion(const QString &path, bool required, const RecordPtr &record, const SparePtr &spare,
                                QString *why);
  // Why open() refuses the file at `path` ("Not found ...", "Could not read
  // ...: ..."), or empty; the file is read once, and that reading is handed
  // out in *version when asked for (its text going to `spare` at its end).
  static QString refusalOf(const QString &path, VersionPtr *version, const SparePtr &spare = nullptr);
  // The text at group/key in `view` as value() gives it, or int -1.
  static QVariant value_in(const ini_store::Overlay &view, const QString &group, const QString &key);
  // Makes `next` the object's version when it holds at least the writes of
  // this process that the version now shown holds (with as many, only when
  // `from`'s version is still the one shown); always when `fresh`. A
  // version not read takes the bytes of the one shown. True when installed.
  bool install(const NewVersion &next, const Binding &from, bool fresh = false);
  // When another object of this process wrote the file since `b`'s version:
  // shows that write's version, or reads the file when it is gone. True
  // when the object's version changed.
  bool catchUp(const Binding &b);
  // Reads the file as it is now and shows it (see install()).
  void takeSnapshot(Binding from, bool fresh = false);
  // Makes `b` (and the object, when still bound as `b`) count in the record
  // of the file `file` leads to now.
  void followLink(Binding *b, const QString &file);
  // Before a read of what `b` shows: catches up with this process's
  // writes, then reads the file again when it changed, or compares its
  // bytes when its stamp cannot prove them. True when what the object
  // shows may have changed since `b`.
  bool checkFile(Binding b);
  // A read: `read` answers from view() in the same hold of m_lock that
  // takes the binding shown; asked again only when checkFile() finds that
  // what the object shows may have changed since.
  template <typename Read>
  auto checkedRead(const Read &read);
  // Writes the pending changes onto the file's current text; the object
  // then shows the file as it is. False when the file was not written.
  // Called with m_write_lock held. `ending`: at the object's end (or the
  // process's), where the changes a failed write drops are named in the log.
  bool commit(bool reread = true, bool ending = false);
  // The object's version with its pending changes over it (m_lock held).
  const ini_store::Overlay &view();
  void record(const ini_store::Change &change);
  void flushLater();

  mutable QRecursiveMutex m_lock;    // the members below; never held across file work
  QRecursiveMutex m_write_lock;      // commits and turns of the object; taken before m_lock
  QString m_fileName;                // as given
  QString m_path;                    // absolute, for every access to the file
  bool m_bound = false;              // opened or given a file
  bool m_required = false;           // opened: a missing file is gone, not empty
  VersionPtr m_version;              // what the reads show
  RecordPtr m_record;                // this process's writes to the file
  quint64 m_generation = 0;          // counts the bindings
  bool m_fine_stamps = false;        // a local file system with sub-second stamps
  QList<Pending> m_pending;          // changes not yet written, in order
  quint64 m_changes = 0;             // the number of the last change made
  QList<Failure> m_failures;
  ini_store::Overlay m_view;         // m_version with m_pending over it
  VersionPtr m_view_of;              // the version m_view was made of
  quint64 m_view_upto = 0;           // the last change m_view holds
  bool m_view_valid = false;
  bool m_flushQueued = false;
  int m_heldTurn = -1;               // the file's lock while holdTurn() holds it
  const SparePtr m_spare = std::make_shared<SpareText>();  // memory for the next write's text
  VersionPtr m_unproven;             // the object's last write of a large file, not compared yet
  RecordPtr m_turnRecord;            // the record whose queue the turn is first in
  quint64 m_turnThread = 0;          // the thread that holds the turn (its number)
  QString m_error;                   // why the last failed write failed
  std::atomic<quint64> m_noted_load{~quint64(0)};  // the load the file was last noted in; none yet

 public:
  // A file read and judged by readForOpen(), not bound yet.
  class OpenReading {
   public:
    // Why open() refuses the file ("Not found <path>", "Could not read
    // <path>: <reason>"); empty when it opens.
    QString refusal() const { return m_refusal; }
    // The text at group/key in what was read (as value() reads it), or int
    // -1; -1 for every key of a refused reading.
    QVariant value(const QString &group, const QString &key) const;

   private:
    friend class INIArgument;
    QString m_path;  // resolved
    QString m_refusal;
    // What was read; null when the object that read it holds
    // the file unchanged, which it keeps then.
    VersionPtr m_version;
    // What the reading shows: m_version, or the version the object holds.
    VersionPtr m_shown;
  };
};

// Conversions of a value read from an INIArgument, as the configuration
// files are read throughout the system.
namespace ini {
// Decimal integer; 0 for text that is not a decimal number; -1 when absent.
inline int to_int(const QVariant &v) { return v.toInt(); }
// Hexadecimal with or without "0x"; 0 for text that is not hexadecimal and
// when absent.
quint32 to_hex(const QVariant &v);
// Hexadecimal like to_hex, but tells whether the text was a number that
// fits 32 bits.
bool parse_hex(const QVariant &v, quint32 *out);
// False for "", "0" and "false" in any case; true otherwise and when absent.
inline bool to_bool(const QVariant &v) { return v.toBool(); }
// The text; "-1" when absent.
inline QString to_text(const QVariant &v) { return v.toString(); }
}  // namespace ini

// The work directory under which every configuration file is found.
QString get_config_path();
void set_config_path(const QString &path);

// The turn of a counter commit on `file`: first the station lock of
// `station`, the work directory the file belongs to (the current one when
// empty; this station's writers take turns through it), then the
// file's own lock (see INIArgument::holdTurn: writers of other stations
// that reach the file through links), both within wait_ms, so that what is
// read meanwhile is what the next write replaces. A wait ends early, without
// the turn, as soon as *stop (when given: the burn's stop flag) is set.
// Released in the other order by release() or when the object ends.
class CounterTurn {
 public:
  CounterTurn(INIArgument *file, int wait_ms, const std::atomic<bool> *stop = nullptr,
              const QString &station = QString());
  ~CounterTurn() { release(); }
  CounterTurn(const CounterTurn &) = delete;
  CounterTurn &operator=(const CounterTurn &) = delete;
  bool held() const { return m_held; }
  QString errorString() const { return m_error; }
  void release();

 private:
  platform::StationLock m_station;
  INIArgument *m_file;
  bool m_held = false;
  QString m_error;
};

// The three shared configuration files.
extern INIArgument current_config;   // /configs/platforms.cfg
extern INIArgument board_config;     // /configs/<platform>/<board>
extern INIArgument firmware_config;  // /firmwares/<platform>/config.cfg
