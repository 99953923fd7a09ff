# win32_usb: the USB board listener. Opening a USB device by its interface
# path is the USB backend's (platform/usb).
add_library(win32_usb STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/libusbDevListener.h ${CMAKE_CURRENT_SOURCE_DIR}/libusbDevListener.cpp
)
target_include_directories(win32_usb PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(win32_usb PUBLIC core core_usb platform_usb)
target_link_libraries(win32 INTERFACE win32_usb)
