# win32_usb: the USB board listener and opening a USB device by its interface path.
# Make it a static library linking `core` and add it with
# target_link_libraries(win32 INTERFACE win32_usb).
