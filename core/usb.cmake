# USB boot protocol and second-stage operations.
add_library(core_usb STATIC
  libusb_legacy_protocol.h libusb_legacy_protocol.cpp
)
target_include_directories(core_usb PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(core_usb PUBLIC core platform_usb)
