#pragma once

#include <QObject>
#include <QString>

namespace platform {

// Arrivals and removals of USB devices, reported on the main thread as
// device-interface paths (see UsbDevicePath.h). Only devices that arrive
// after start() are reported; stop() ends the reports until the next start.
class UsbHotplugSource : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  ~UsbHotplugSource() override = default;

  // Begins reporting; false (with errno set where the system gave a reason)
  // when the system refused.
  virtual bool start() = 0;
  virtual void stop() = 0;

 signals:
  void arrived(const QString &path);
  void removed(const QString &path);
};

}  // namespace platform
