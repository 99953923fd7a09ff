#pragma once

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QString>

#include "IDeviceListener.h"
#include "ModuleInterface.h"

class IProtocol;
namespace platform {
class UsbHotplugSource;
}

// Finds boards in the chip's USB boot mode (and, while the ADB erase setting
// is on, boards that show the ADB ids): it accepts arrivals whose path names a
// configured vendor/product pair, gives every physical port a fixed slot
// (32 slots, in the order ports are first seen, never freed), creates the
// board's protocol object and tells the controller. Arrivals and removals
// come from a hotplug source on the main thread.
class libusbDevListener : public QObject, public IDeviceListener {
  Q_OBJECT
 public:
  static constexpr int kSlots = 32;
  static constexpr int kPathSize = 128;
  // Characters before the instance part of a path: \\?\usb#vid_xxxx&pid_xxxx
  static constexpr int kPathPrefix = 25;

  // Takes ownership of `source`; without one it listens to udev.
  explicit libusbDevListener(QObject *parent = nullptr, platform::UsbHotplugSource *source = nullptr);
  ~libusbDevListener() override;

  int start_thread() override;
  int stop_thread() override;

  // One notification of the hotplug source.
  void UpdateDevice(const QString &path, bool arrival);
  void add_device(const QByteArray &path);
  void del_device(const QByteArray &path);

  // For tests: the slots in use and the protocol of a slot.
  int used_slots();
  IProtocol *protocol_at(int slot);

 private:
  struct SlotEntry {
    char path[kPathSize];
    IProtocol *protocol;
  };
  // The slot of the port in `path` (compared after the prefix), adding the
  // path to the next free entry when allowed; -1 when there is none.
  int find_slot(const QByteArray &path, bool may_add);
  // A path the slot table can hold; logs why not.
  bool usable_path(const QByteArray &path);

  QMutex m_table_lock;
  int m_count = 0;
  SlotEntry m_table[kSlots];
  platform::UsbHotplugSource *m_source = nullptr;
};

// The process's USB listener (the last one made).
extern libusbDevListener *libusb_ls_pointer;
// The accepted (vendor, product) pairs; filled by start_thread.
extern UsbIdList usb_id_list;
// The next IProtocol::id to give.
extern int usb_next_id;
