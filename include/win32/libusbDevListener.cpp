/*
 * Turns hotplug notifications for USB device paths into board protocols and controller events.
 * UpdateDevice parses the vendor and product numbers from a path and keeps only pairs that
 * start_thread loaded into usb_id_list. Matching paths go to add_device or del_device, which work
 * under m_table_lock. A slot is keyed by the path text after its first kPathPrefix characters, so
 * the vendor/product part is not compared, and m_count only grows.
 */
#include "libusbDevListener.h"

#include <QLoggingCategory>
#include <QMutexLocker>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "IEventManager.h"
#include "IProtocol.h"
#include "UdevHotplugSource.h"
#include "UsbDevicePath.h"
#include "libusb_legacy_protocol.h"
#include "ConsoleOutput.h"

Q_LOGGING_CATEGORY(lcUsbListener, "kilnar.usb.listener")

libusbDevListener *libusb_ls_pointer = nullptr;
UsbIdList usb_id_list;
// Shared by every listener instance and never reset, so ids keep counting across starts.
int usb_next_id = 0;

namespace {
// The pointer is printed as its low 32 bits to fit the %08x.
void say(const char *format, const char *path, int slot, const void *object) {
  platform::console_printf(format, path, slot, unsigned(reinterpret_cast<std::uintptr_t>(object)));
}
}  // namespace

libusbDevListener::libusbDevListener(QObject *parent, platform::UsbHotplugSource *source)
    : QObject(parent), m_source(source) {
  // Every path starts empty and every protocol null; find_slot, protocol_at and the destructor
  // rely on this.
  std::memset(m_table, 0, sizeof(m_table));
  libusb_ls_pointer = this;
  if (m_source == nullptr) m_source = new platform::UdevHotplugSource;
  // Applied to the default source and to one that was handed in, so the source is deleted as a
  // child of this object.
  m_source->setParent(this);
  connect(m_source, &platform::UsbHotplugSource::arrived, this, [this](const QString &path) { UpdateDevice(path, true); });
  connect(m_source, &platform::UsbHotplugSource::removed, this, [this](const QString &path) { UpdateDevice(path, false); });
}

libusbDevListener::~libusbDevListener() {
  m_source->stop();
  // The controller has stopped and deleted every burn thread by now.
  QMutexLocker locker(&m_table_lock);
  for (SlotEntry &entry : m_table) {
    delete entry.protocol;
    entry.protocol = nullptr;
  }
  if (libusb_ls_pointer == this) libusb_ls_pointer = nullptr;
}

int libusbDevListener::start_thread() {
  if (event_manager == nullptr) return -1;
  // The list is rebuilt at every start, so settings read here take effect only at the next start;
  // ADB ids are added only while erase_uboot is on.
  usb_id_list = GMI->core_get_usb_ids();
  if (GMI->core_get_erase_uboot()) usb_id_list.append(GMI->core_get_adb_ids());
  if (GMI->core_get_debug() != 0) {
    qCDebug(lcUsbListener, "support usb list:");
    // Each pair prints its second member before its first.
    for (const auto &pair : qAsConst(usb_id_list)) qCDebug(lcUsbListener, "%u %u", pair.second, pair.first);
  }
  // A failed start returns 0 and prints errno; a missing event manager gives -1 instead.
  if (!m_source->start()) {
    platform::console_printf("Register device notification failed %d!\n", errno);
    return 0;
  }
  return 1;
}

int libusbDevListener::stop_thread() {
  m_source->stop();
  return 0;
}

void libusbDevListener::UpdateDevice(const QString &path, bool arrival) {
  if (libusb_ls_pointer == nullptr) {
    platform::console_printf("libusb_ls_pointer is NULL!\n");
    return;
  }
  // The ids are compared as numbers, so a short id never matches a path
  // that merely contains its digits.
  bool matched = false;
  quint32 vendor = 0, product = 0;
  // A path without parsable ids never matches; a removal that does not match is dropped without a
  // log line.
  if (platform::usb_path_ids(path, &vendor, &product)) {
    for (const auto &pair : qAsConst(usb_id_list))
      if (pair.first == vendor && pair.second == product) matched = true;
  }
  if (matched) {
    if (arrival)
      libusb_ls_pointer->add_device(path.toLatin1());
    else
      libusb_ls_pointer->del_device(path.toLatin1());
  } else if (arrival) {
    qCDebug(lcUsbListener, "can't find any USBMirvex device!");
    qCDebug(lcUsbListener).noquote() << QStringLiteral("dbcc_name:\"%1\"").arg(path);
  }
}

bool libusbDevListener::usable_path(const QByteArray &path) {
  // The path must hold an instance part after the prefix and fit with its terminator in
  // SlotEntry::path: 127 characters fit, 128 are refused.
  if (path.size() <= kPathPrefix) {
    qCWarning(lcUsbListener, "ignored device path without an instance part: \"%s\"", path.constData());
    return false;
  }
  if (path.size() >= kPathSize) {
    qCWarning(lcUsbListener, "ignored device path of %d characters (at most %d): \"%s\"", int(path.size()),
              kPathSize - 1, path.constData());
    return false;
  }
  return true;
}

int libusbDevListener::find_slot(const QByteArray &path, bool may_add) {
  const char *port = path.constData() + kPathPrefix;
  for (int i = 0; i < m_count; ++i)
    if (std::strlen(m_table[i].path) > size_t(kPathPrefix) && std::strcmp(m_table[i].path + kPathPrefix, port) == 0)
      return i;
  if (!may_add) return -1;
  if (m_count >= kSlots) {
    qCWarning(lcUsbListener, "no slot for \"%s\": all %d slots belong to other ports", path.constData(), kSlots);
    return -1;
  }
  // usable_path has already ensured the copy is not cut short.
  qstrncpy(m_table[m_count].path, path.constData(), kPathSize);
  return m_count++;
}

void libusbDevListener::add_device(const QByteArray &path) {
  QMutexLocker locker(&m_table_lock);
  if (!usable_path(path)) return;
  const int slot = find_slot(path, true);
  if (slot < 0) return;
  SlotEntry &entry = m_table[slot];
  // The slot's old protocol is reported removed and deleted before the new one is made.
  if (entry.protocol != nullptr) {
    // A removal that was never seen: the controller stops that board's burn
    // thread before its protocol goes away.
    IProtocol *old = entry.protocol;
    // Events are skipped while no event manager is set, but the table is still updated.
    if (event_manager != nullptr) event_manager->notify(old, EVENT_DEVICE_DEL, 0, slot);
    entry.protocol = nullptr;
    delete old;
  }
  // An invalid protocol is deleted without an event, and the slot stays reserved with a null
  // protocol.
  auto *protocol = new libusb_legacy_protocol(path.constData());
  if (protocol->is_valid()) {
    entry.protocol = protocol;
    // Ids go only to valid protocols.
    protocol->id = usb_next_id++;
    protocol->slot = slot;
    if (event_manager != nullptr) event_manager->notify(protocol, EVENT_DEVICE_ADD, 0, 0);
    say("%s add(%d-%08x)\n", path.constData(), slot, static_cast<IProtocol *>(protocol));
  } else {
    say("%s add(%d-%08x) add failed.\n", path.constData(), slot, static_cast<IProtocol *>(protocol));
    delete protocol;
  }
}

void libusbDevListener::del_device(const QByteArray &path) {
  QMutexLocker locker(&m_table_lock);
  if (!usable_path(path)) return;
  // A removal never claims a slot.
  const int slot = find_slot(path, false);
  if (slot < 0) return;
  SlotEntry &entry = m_table[slot];
  if (entry.protocol == nullptr) return;
  IProtocol *protocol = entry.protocol;
  say("%s del(%d-%08x)\n", path.constData(), protocol->slot, protocol);
  // The controller stops and deletes the slot's burn thread before the
  // protocol it uses goes away.
  if (event_manager != nullptr) event_manager->notify(protocol, EVENT_DEVICE_DEL, 0, slot);
  entry.protocol = nullptr;
  delete protocol;
}

int libusbDevListener::used_slots() {
  QMutexLocker locker(&m_table_lock);
  return m_count;
}

IProtocol *libusbDevListener::protocol_at(int slot) {
  QMutexLocker locker(&m_table_lock);
  // Bounded by kSlots, not m_count; unused slots give null because of the constructor's memset.
  return (slot >= 0 && slot < kSlots) ? m_table[slot].protocol : nullptr;
}
