#pragma once

#include <QString>
#include <QStringList>

#include "DeviceListCheck.h"
#include "IPolicy.h"

class INIArgument;

// The kinds that hand out one value per burn from a counter kept in a file:
// serial numbers, MAC addresses, OTP records and the two device lists. This
// class runs their burn; a kind only says where its counter lies, what value
// the counter's text stands for, what the counter holds once that value is
// taken, and what the board receives.
//   init:  takes the kind's lock and works the value out from the counter
//          as the file holds it now, or from the value another counter's
//          write kept for this burn (see below) (prepare(); readCounter()).
//   read:  takes the value (IPolicy::takeValue: the counter is advanced on
//          disk) before the first of its bytes goes out, then hands it out.
//   close: close(true) takes a value that was not read yet; close(false)
//          takes nothing more; either way the value is forgotten and the
//          kind's lock given back.
//
// Counters of MAC addresses in one file (MAC items and OTP records of one
// board file) may stand alike: they give the same next address. The
// address one of them takes is the board's: the write that takes it moves
// each other counter of the burn's items in that file that stood alike
// with it past it, and keeps the value that gives it for the burn's item of
// that counter, which takes it later without writing. So counters that
// stand alike stay alike, on disk too (a burn that fails before its second
// item, a restart), and a board gets one address in both items, in
// whatever order the boards take them. Two counters whose remaining ranges
// share an address without standing alike are refused before the burn's
// first item takes a value (refusesBurn()): each board would get two
// addresses, and one counter would reach addresses the other gave. Counters
// whose ranges share no address count on their own.
//
// A database row's MAC address that a board took (another board, or this
// one through its database item) may lie ahead of a MAC counter over the
// same range: when the counter reaches it, the write that takes the
// counter's value steps past it (stepPast(), see IPolicy::takeValue).
class CounterPolicy : public IPolicy {
 public:
  int init(policy_value_callback input_callback, policy_value_callback scanner_callback,
           void *callback_context) final;
  int read(char *buf, quint64 len) final;
  int close(bool ok) final;

  // Makes the enabled counter items of `items` (one burn's list, as the
  // policy scan builds it) know each other.
  static void link_burn(const QList<IPolicy *> &items);
  // True (logged, naming both items, their counters' texts and the first
  // address they share) when this counter of MAC addresses and another
  // enabled counter item of the burn in the same file have addresses left
  // in common but do not stand alike, as the file holds them now.
  bool refusesBurn() override;

 protected:
  explicit CounterPolicy(KindMutex *kind_mutex);

  // Where a kind's counter lies; `file_name` names the file in the message
  // of a file that is not open.
  struct Counter {
    INIArgument *file;
    QString group;
    QString key;
    QString file_name;
  };
  virtual Counter counter() const = 0;
  // The counter that the attribute of this policy's group in the board file
  // holds (the kinds that count in their attribute).
  Counter attributeCounter(INIArgument *board) const;
  // The device lists (sn_device.cfg, mac_device.cfg): `index` of the group
  // "device" is the counter, and the group "device%1" of that index holds
  // the entry's `value`.
  Counter listCounter(INIArgument *list, const QString &file_name) const;
  // The list entry that index_text points to, into *index and *entry; 0, or
  // -1 (logged) when the index is no number or the list is used up.
  int listEntry(const QString &index_text, quint64 *index, QString *entry) const;
  // Works this burn's value out from the counter's text (and from whatever
  // else the kind reads with it); 0, or -1 (logged) when there is none. The
  // kind's size() then gives the value's length.
  virtual int workOut(const QString &counter_text) = 0;
  // The counter's text once this burn's value is taken.
  virtual QString next() const = 0;
  // The texts that name what this burn's value gives the board (one per
  // identity it carries, without what changes from burn to burn such as a
  // date). The core never hands one of them out twice from one counter.
  virtual QStringList valueTexts() const = 0;
  // The MAC addresses this burn's value gives the board, as 48-bit values:
  // none of them goes to two boards, whatever counter or list it comes
  // from. None by default.
  virtual QVector<quint64> macs() const;
  // A counter of MAC addresses from `counter_text` (what it holds now) on:
  // true when one of the values it has left gives `mac`, with the text the
  // counter holds when that value is taken (*at), the text once it is
  // taken (*after), that value's valueTexts() (*texts) and how many values
  // come before it (*skipped). False by default.
  struct Step {
    QString at;
    QString after;
    QStringList texts;
    quint64 skipped = 0;
  };
  virtual bool stepTo(const QString &counter_text, quint64 mac, Step *step) const;
  // A counter of MAC addresses: the addresses it has left from
  // `counter_text` on, [*first, *end) (empty when it has none left). False
  // for a text it does not read, and by default.
  virtual bool macRange(const QString &counter_text, quint64 *first, quint64 *end) const;
  // Places the value in buf, where size() bytes fit; the count, or -1.
  virtual int handOut(char *buf, quint64 len) = 0;

  // The device lists, before their value is worked out: 0 when the list
  // holds no value twice (compared as `compare`, see DeviceListCheck);
  // otherwise -1 (logged), and none of its values goes out.
  int checkList(DeviceListCheck::Compare compare);

  // Gets this burn's data ready once the kind's lock is held: the counter's
  // value (readCounter()). A kind whose burn may burn something else than a
  // value (SNDEVICE with a file) prepares that instead; read() then hands
  // it out as it comes and close() commits nothing. 0 = ready.
  virtual int prepare();
  // True from a successful prepare() to close().
  bool ready() const { return m_ready; }

 private:
  CounterAdvance advance() const final;
  int readCounter() final;
  // Through stepTo(): the value after `mac`, worked out from the text the
  // counter holds when that value is taken.
  bool stepPast(quint64 mac) final;
  // Why this counter and another of the burn's counter items may not burn
  // as the file holds them now (see refusesBurn()); empty when they may.
  QString overlapRefusal() const;
  // A device list's index written by this burn keeps the list checked; the
  // counters that stand alike with this one move with it.
  void beforeCounterWrite() final;
  void afterCounterWrite() final;

  QString m_read;  // the counter as its file held it when the value was worked out
  bool m_ready = false;
  bool m_counted = false;  // this burn's data is a counter value
  bool m_list = false;     // the counter is a checked device list's index
  bool m_list_walked = false;  // the list's file was the version checked, right before the write
  // The counter items of the same burn (link_burn).
  QVector<CounterPolicy *> m_burn;
  // Another counter's write took this burn's value: m_reserved is the text
  // it is worked out from.
  bool m_taken_aside = false;
  QString m_reserved;
  // The counters that the write being made moves past this burn's address.
  struct Move {
    CounterPolicy *item;
    QString was;  // what it held
    quint64 mac;
    Step step;
  };
  QVector<Move> m_moves;
};
