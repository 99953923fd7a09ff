// Device-interface paths, the udev arrival description and opening a device
// by its path through libusb-0.1.
#include <gtest/gtest.h>

#include "LibusbBackend.h"
#include "UdevHotplugSource.h"
#include "UsbBackend.h"
#include "UsbDevicePath.h"

namespace {

// Interface-class suffix that every built path ends with, shared by the path-building and udev
// tests below.
const QString kClass = QStringLiteral("{a5dcbf10-6530-11d2-901f-00c04fb951ed}");

TEST(UsbDevicePath, BuildsTheInterfacePathShapeWithThePortAsInstance) {
  // The product 0x34 is padded to four hex digits (pid_0034), and the port string takes the place
  // of the instance part.
  const QString path = platform::make_usb_interface_path(0xa108, 0x34, QStringLiteral("1-2.3"));
  EXPECT_EQ(path, QStringLiteral("\\\\?\\usb#vid_a108&pid_0034#1-2.3#") + kClass);
  // The listener skips the first 25 characters: the rest is the port.
  EXPECT_EQ(path.mid(25), QStringLiteral("#1-2.3#") + kClass);
}

TEST(UsbDevicePath, ReadsTheIdsAsNumbers) {
  struct Case {
    const char *path;
    bool ok;
    quint32 vendor, product;
  };
  // Ids are read as hex in either case (PID_00A1 gives 0xa1); an empty vid, a missing pid field,
  // or a vid with more digits than 32 bits hold makes the read fail.
  const Case cases[] = {
      {"\\\\?\\usb#vid_a108&pid_3400#1-2#{x}", true, 0xa108, 0x3400},
      {"\\\\?\\USB#VID_1234&PID_00A1#5&1b2c&0&1#{x}", true, 0x1234, 0xa1},
      {"\\\\?\\usb#vid_&pid_3400#1-2#{x}", false, 0, 0},
      {"\\\\?\\usb#vid_a108#1-2#{x}", false, 0, 0},
      {"\\\\?\\usb#vid_123456789&pid_1#1#{x}", false, 0, 0},
  };
  for (const Case &c : cases) {
    quint32 vendor = 0, product = 0;
    // Vendor and product are compared only when the read succeeds, since a failed read promises
    // nothing about them.
    EXPECT_EQ(platform::usb_path_ids(QString::fromLatin1(c.path), &vendor, &product), c.ok) << c.path;
    if (c.ok) {
      EXPECT_EQ(vendor, c.vendor) << c.path;
      EXPECT_EQ(product, c.product) << c.path;
    }
  }
}

TEST(UdevHotplugSource, DescribesAUsbDeviceEvent) {
  QString path;
  platform::UsbArrival arrival;
  // The fields are the slash-separated product string with vendor and product in hex, bus and
  // device as decimal text, and the port; "003" gives bus 3 and "017" gives device 17.
  ASSERT_TRUE(platform::UdevHotplugSource::describe("a108/3400/100", "003", "017", "3-1.4", &path, &arrival));
  EXPECT_EQ(path, QStringLiteral("\\\\?\\usb#vid_a108&pid_3400#3-1.4#") + kClass);
  EXPECT_EQ(arrival.bus, 3);
  EXPECT_EQ(arrival.device, 17);
  EXPECT_EQ(arrival.vendor, 0xa108u);
  EXPECT_EQ(arrival.product, 0x3400u);
  // Events without the fields of a USB device are not arrivals.
  EXPECT_FALSE(platform::UdevHotplugSource::describe(nullptr, "003", "017", "3-1", &path, &arrival));
  // A product string without a product field, a bus that is not a number, or an empty port each
  // makes describe return false.
  EXPECT_FALSE(platform::UdevHotplugSource::describe("a108", "003", "017", "3-1", &path, &arrival));
  EXPECT_FALSE(platform::UdevHotplugSource::describe("a108/3400/1", "x", "017", "3-1", &path, &arrival));
  EXPECT_FALSE(platform::UdevHotplugSource::describe("a108/3400/1", "3", "17", "", &path, &arrival));
}

// usb_open_by_dbcc_name returns nullptr in three ways here, each leaving a message in the
// backend's strerror: no name, a path never remembered as an arrival, and a remembered arrival
// whose bus does not exist.
TEST(LibusbBackend, OpensOnlyTheDeviceThatArrivedUnderThePath) {
  platform::UsbBackend *backend = platform::usb_backend();
  ASSERT_EQ(backend, &platform::LibusbBackend::instance());
  EXPECT_EQ(usb_open_by_dbcc_name(nullptr), nullptr);
  EXPECT_TRUE(backend->strerror().startsWith("invalid device handle"));

  const QString unknown = platform::make_usb_interface_path(0xa108, 0x3400, QStringLiteral("9-9"));
  EXPECT_EQ(usb_open_by_dbcc_name(unknown.toLatin1().constData()), nullptr);
  EXPECT_TRUE(backend->strerror().startsWith("failed to open " + unknown.toLatin1() + ": "));

  // An arrival whose device has gone again (no bus 250 exists).
  const QString gone = platform::make_usb_interface_path(0xa108, 0x3400, QStringLiteral("250-1"));
  // The arrival is registered by hand under the path, so the open gets past the path lookup and
  // fails only when it reaches the device.
  platform::UsbArrival arrival;
  arrival.bus = 250;
  arrival.device = 2;
  arrival.vendor = 0xa108;
  arrival.product = 0x3400;
  platform::UsbArrivals::remember(gone, arrival);
  EXPECT_EQ(usb_open_by_dbcc_name(gone.toLatin1().constData()), nullptr);
  // Unlike the unknown path, this failure ends with the system's reason, exactly No such device.
  EXPECT_EQ(backend->strerror(), "failed to open " + gone.toLatin1() + ": No such device");
  // Forgetting the path keeps the static arrival table from carrying this entry into later tests.
  platform::UsbArrivals::forget(gone);
}

// start can fail where no udev monitor exists, so the test skips rather than fails; otherwise it
// checks that a repeated start succeeds and that stop allows a fresh start.
TEST(UdevHotplugSource, StartsAndStopsTheMonitor) {
  platform::UdevHotplugSource source;
  if (!source.start()) GTEST_SKIP() << "no udev monitor in this environment";
  EXPECT_TRUE(source.start());  // a second start keeps the monitor
  source.stop();
  EXPECT_TRUE(source.start());
  source.stop();
}

}  // namespace
