/*
 * Builds and parses USB device-interface paths, and keeps a process-wide map from such a path to
 * the bus and device record seen when the device arrived. make_usb_interface_path writes the ids
 * as hexadecimal, and usb_path_ids reads them back through hex_after. remember, lookup and forget
 * share one Registry built on first use, and each holds its mutex for the whole call.
 */
#include "UsbDevicePath.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include <cctype>

namespace platform {
namespace {

const char kInterfaceClass[] = "{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

// The hexadecimal number right after `tag` (searched ignoring case).
bool hex_after(const QString &path, const QString &tag, quint32 *value) {
  const int at = path.indexOf(tag, 0, Qt::CaseInsensitive);
  if (at < 0) return false;
  int end = at + tag.size();
  const int begin = end;
  while (end < path.size() && end - begin < 9 && isxdigit(path.at(end).toLatin1())) ++end;
  const int digits = end - begin;
  if (digits < 1 || digits > 8) return false;
  bool ok = false;
  *value = path.mid(begin, digits).toUInt(&ok, 16);
  return ok;
}

struct Registry {
  QMutex lock;
  QHash<QString, UsbArrival> arrivals;
};

Registry &registry() {
  // A function-local static is built once, on the first call, even when several threads make that
  // call.
  static Registry r;
  return r;
}

}  // namespace

QString make_usb_interface_path(quint32 vendor, quint32 product, const QString &port) {
  return QStringLiteral("\\\\?\\usb#vid_%1&pid_%2#%3#%4")
      .arg(vendor, 4, 16, QLatin1Char('0'))
      .arg(product, 4, 16, QLatin1Char('0'))
      .arg(port, QLatin1String(kInterfaceClass));
}

bool usb_path_ids(const QString &path, quint32 *vendor, quint32 *product) {
  // The && stops before the product when the vendor fails. When the vendor parses but the product
  // does not, the result is false, yet *vendor has already been written.
  return hex_after(path, QStringLiteral("vid_"), vendor) && hex_after(path, QStringLiteral("pid_"), product);
}

void UsbArrivals::remember(const QString &path, const UsbArrival &arrival) {
  QMutexLocker locker(&registry().lock);
  // The latest arrival under the same path replaces the earlier one.
  registry().arrivals.insert(path, arrival);
}

bool UsbArrivals::lookup(const QString &path, UsbArrival *arrival) {
  QMutexLocker locker(&registry().lock);
  auto it = registry().arrivals.constFind(path);
  if (it == registry().arrivals.constEnd()) return false;
  *arrival = *it;
  return true;
}

void UsbArrivals::forget(const QString &path) {
  QMutexLocker locker(&registry().lock);
  registry().arrivals.remove(path);
}

}  // namespace platform
