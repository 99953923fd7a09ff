# win32_serial: the serial board listener.
add_library(win32_serial STATIC
  ${CMAKE_CURRENT_LIST_DIR}/SerialDevListener.h ${CMAKE_CURRENT_LIST_DIR}/SerialDevListener.cpp
)
target_include_directories(win32_serial PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(win32_serial PUBLIC core core_uart platform_serial Qt5::SerialPort)
target_link_libraries(win32 INTERFACE win32_serial)
