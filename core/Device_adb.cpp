// The ADB erase path: a board that runs a system and was accepted by its ADB
// ids is not booted; the start of its boot flash is erased through the ADB
// tool and the board is made to reboot, so that it comes up in its boot ROM
// next time.
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>

#include <mutex>

#include "AdbTool.h"
#include "BurnLog.h"
#include "Device.h"
#include "INIArgument.h"
#include "ModuleInterface.h"
#include "RegularFile.h"

namespace {
// Stamps and the reboot script, relative to the current directory.
const char kLocalStamp[] = "./log/xstramp";
const char kPulledStamp[] = "./log/cstramp";
const char kBoardStamp[] = "/etc/.xstramp";
const char kRebootScript[] = "scripts/reboot.sh";
// How often a board waiting for another board's ADB erase looks at its stop
// flag.
constexpr int kAdbTurnPollMs = 20;

QString simplified_line(QFile &file) { return QString::fromLocal8Bit(file.readLine()).simplified(); }

// Opens one of the erase's files (`flags` as for open()) only when it is a
// regular file: reading a FIFO put in its place would hold the ADB turn,
// and with it the start of every board, for ever. `file` is opened on the
// descriptor and so holds no name.
bool open_file(QFile &file, const QString &path, QIODevice::OpenMode mode, int flags) {
  QString why;
  if (platform::open_regular_file(file, path, mode, flags, &why)) return true;
  GMI->DebugMsg(QStringLiteral("Open %1 failed! %2").arg(path, why));
  return false;
}

// A stamp's text: up to its first zero byte.
QByteArray stamp_text(const QByteArray &bytes) {
  const int zero = bytes.indexOf('\0');
  return zero >= 0 ? bytes.left(zero) : bytes;
}
}  // namespace

bool Device::adb_erase() {
  // Every board waits here while another board's ADB erase runs (it may
  // take many seconds). A stop ends the wait: the controller's thread waits
  // for this one, and must not wait for the other board's erase too.
  while (!adb_mutex.tryLock(kAdbTurnPollMs))
    if (stopped()) return true;
  std::unique_lock<QMutex> locker(adb_mutex, std::adopt_lock);
  if (!protocol->is_adb_device()) return false;

  const AdbTool tool(m_adb_tool, m_timing.adb_command_ms);
  const QString listing = get_config_path() + QStringLiteral("/log/adb_device.log");
  // Runs one command of the erase; false when it failed or the burn was
  // stopped (then reported by the caller).
  auto run = [&](const QStringList &arguments, const QString &output = QString()) {
    GMI->DebugMsg(tool.command_line(arguments) + (output.isEmpty() ? QString() : QStringLiteral(" > ") + output));
    QString error;
    const AdbTool::Result result = tool.run(arguments, &stop_flag, output, &error);
    if (result != AdbTool::Ok)
      GMI->DebugMsg(QStringLiteral("%1: %2").arg(tool.command_line(arguments), error));
    return result;
  };

  if (QFileInfo::exists(listing)) QFile::remove(listing);
  progress(-1, 0);
  status(-1, QStringLiteral("WAIT ADB CONNECT..."));
  const qint64 start_time = QDateTime::currentSecsSinceEpoch();
  QElapsedTimer waited;
  waited.start();

  // Wait until exactly the listing names a board.
  QFile list;
  QString board_line;
  bool listed = false;
  while (protocol->is_adb_device()) {
    if (stopped()) return true;
    if (waited.elapsed() > m_timing.adb_wait_ms) {
      status(-1, QStringLiteral("ADB TIMEOUT"));
      finish(-1, -1);
      return true;
    }
    run({QStringLiteral("devices")}, listing);
    if (!QFileInfo::exists(listing)) {
      GMI->DebugMsg(QStringLiteral("Not found %1").arg(listing));
      pause(m_timing.adb_pass_pause_ms);
      continue;
    }
    if (!open_file(list, listing, QIODevice::ReadOnly | QIODevice::Text, O_RDONLY)) {
      pause(m_timing.adb_pass_pause_ms);
      continue;
    }
    const QString first = simplified_line(list);
    if (first.isEmpty() || !first.contains(QLatin1String("attached"), Qt::CaseInsensitive)) {
      GMI->DebugMsg(QStringLiteral("%1 content error!").arg(listing));
    } else {
      board_line = simplified_line(list);
      if (board_line.isEmpty() || board_line.contains(QLatin1String("daemon"), Qt::CaseInsensitive)) {
        GMI->DebugMsg(QStringLiteral("not found device, will retry in 500 ms"));
      } else {
        listed = true;
        break;
      }
    }
    list.close();
    QFile::remove(listing);
    pause(m_timing.adb_pass_pause_ms);
  }
  if (!listed) return true;  // the board left while it was awaited

  if (board_line.contains(QLatin1String("permissions"), Qt::CaseInsensitive)) {
    status(-1, QStringLiteral("ADB PREM ERR"));
    finish(-1, -1);
    list.close();
    QFile::remove(listing);
    return true;
  }
  const QString third = simplified_line(list);
  list.close();
  QFile::remove(listing);
  if (!third.isEmpty()) {
    // The commands name no board: with two listed, either could be erased.
    status(-1, QStringLiteral("MORE DEV ERR"));
    finish(-1, -1);
    return true;
  }
  GMI->DebugMsg(QStringLiteral("device list:%1").arg(third));
  progress(-1, 10);
  status(-1, QStringLiteral("ADB CONNECTED"));

  auto erase_failed = [&]() {
    if (stopped()) return true;
    status(-1, QStringLiteral("ADB ERASE ERR"));
    finish(-1, -1);
    return true;
  };

  // Without the reboot script the board would be erased but never
  // restarted: refuse before anything is written.
  if (!QFileInfo(QString::fromLatin1(kRebootScript)).isFile()) {
    GMI->DebugMsg(QStringLiteral("Not found %1").arg(QString::fromLatin1(kRebootScript)));
    return erase_failed();
  }

  // The board's stamp. A board without one makes the pull fail, which only
  // means there is nothing to compare; a pulled stamp of an earlier run must
  // not stand in for it.
  QFile::remove(QString::fromLatin1(kPulledStamp));
  if (run({QStringLiteral("pull"), QString::fromLatin1(kBoardStamp), QString::fromLatin1(kPulledStamp)}) ==
      AdbTool::Stopped)
    return true;

  const QString local_name = QString::fromLatin1(kLocalStamp);
  QFile local;
  if (!open_file(local, local_name, QIODevice::ReadWrite | QIODevice::Text, O_RDWR | O_CREAT)) return erase_failed();
  const QString pulled_name = QString::fromLatin1(kPulledStamp);
  if (QFileInfo::exists(pulled_name)) {
    QByteArray board_stamp;
    QFile pulled;
    if (open_file(pulled, pulled_name, QIODevice::ReadOnly, O_RDONLY)) board_stamp = pulled.readAll();
    pulled.close();
    QFile::remove(pulled_name);
    const QByteArray own_stamp = local.readAll();
    if (stamp_text(board_stamp) == stamp_text(own_stamp)) {
      // The board still carries the stamp of the last erase: that erase did
      // not bring it into its boot ROM.
      status(-1, QStringLiteral("ADB NEED RESET"));
      finish(-1, -1);
      local.close();
      QFile::remove(local_name);
      return true;
    }
  }
  GMI->DebugMsg(QStringLiteral("xstramp:%1").arg(start_time));
  const QByteArray stamp = QByteArray::number(start_time);
  const bool stamped = local.write(stamp) == stamp.size() && local.flush();
  local.close();
  if (!stamped) {
    GMI->DebugMsg(QStringLiteral("could not write %1").arg(local_name));
    return erase_failed();
  }

  progress(-1, 50);
  status(-1, QStringLiteral("ADB ERASE..."));
  const QString sync = QStringLiteral("sync");
  const QString shell = QStringLiteral("shell");
  const QList<QStringList> commands = {
      {shell, QStringLiteral("dd"), QStringLiteral("if=/dev/zero"), QStringLiteral("of=/dev/mtdblock0"),
       QStringLiteral("seek=0"), QStringLiteral("bs=1024"), QStringLiteral("count=100")},
      {shell, sync},
      {QStringLiteral("push"), QString::fromLatin1(kLocalStamp), QString::fromLatin1(kBoardStamp)},
      {shell, sync},
      {QStringLiteral("push"), QString::fromLatin1(kRebootScript), QStringLiteral("/tmp")},
      {shell, sync},
      {shell, QStringLiteral("chmod"), QStringLiteral("a+x"), QStringLiteral("/tmp/reboot.sh")},
      {shell, QStringLiteral("setsid"), QStringLiteral("/tmp/reboot.sh")},
  };
  for (const QStringList &command : commands)
    if (run(command) != AdbTool::Ok) return erase_failed();

  progress(-1, 100);
  status(-1, QStringLiteral("ADB ERASE OK"));
  finish(0, 0);
  return true;
}
