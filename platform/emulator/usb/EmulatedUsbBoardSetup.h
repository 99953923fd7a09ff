#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

// One injected fault of an emulated USB board: what happens, at which step of
// the burn, with an optional value, how many times (-1: every time).
struct EmulatedUsbFault {
  enum Kind { Remove, Short, NoAck, Late, Status, Crc };
  Kind kind = Remove;
  QString step;
  int value = -1;
  bool has_value = false;
  int times = -1;
};

// One emulated USB board as KILNAR_EMULATED_USB_BOARDS describes it:
//
//   <board>[;<board>]...          boards, in the order they are numbered
//   <board> = <port>[,<option>]...
//
// <port> is the USB port path the board sits on ("1-1", "2-1.4"); two boards
// on the same port are the same port's boards one after the other. Options:
//
//   at=<ms>                  arrival, in ms after the listener first started
//   after=<k>                with at: counted from when board k left instead
//   id=<vid>:<pid>           hexadecimal ids (default: the first configured pair)
//   cpu=<text>               boot ROM CPU info (default R3400-V1)
//   stage2cpu=<text>         second-stage CPU info (default BOOT-R3400)
//   flash=<hex>              flash id the second stage reports (default 0)
//   efuse=<hex>              address of the efuse status word (default b3540008)
//   boot                     still runs a second stage from an earlier burn
//   secure                   the efuse status word has the secure-boot bit 0x100
//   stay                     stays attached after reboot and power-off
//   nocheck                  does not verify the CRC of written chunks
//   ackdelay=<ms>            every acknowledgement comes that late
//   crc=<N>[*<k>]            chunk N (from 1) arrives corrupted
//   remove=<step>            unplugged when <step> begins
//   short=<step>[:<n>][*<k>] the data stage of <step> moves n bytes (default half)
//   noack=<step>[*<k>]       the acknowledgement of <step> never comes
//   late=<step>:<ms>[*<k>]   the acknowledgement of <step> comes <ms> late
//   status=<step>:<code>[*<k>] the board answers <step> with that status word
//
// A fault without *<k> happens every time its step comes. Steps: efuse,
// detect, ginfo, stage1, stage1info, stage2, stage2info, policy, flash,
// config, secen, secinit, rckey, key1, key2, burnen, init, length, chunk<N>,
// read, time, reboot, poweroff.
struct EmulatedUsbBoardSetup {
  QString port;
  int arrive_ms = 0;
  int after = -1;  // the board whose leaving starts the arrival time, or -1
  bool has_ids = false;
  quint32 vendor = 0;
  quint32 product = 0;
  QByteArray bootrom_info = "R3400-V1";
  QByteArray stage2_info = "BOOT-R3400";
  quint32 flash_id = 0;
  quint32 efuse_address = 0xB3540008u;
  bool in_stage2 = false;
  bool secure = false;
  bool stay = false;
  bool verify_crc = true;
  int ack_delay_ms = 0;
  QList<EmulatedUsbFault> faults;

  // Parses the variable's value; false with a message on a malformed one.
  static bool parse_list(const QString &text, QList<EmulatedUsbBoardSetup> *boards, QString *error);
};
