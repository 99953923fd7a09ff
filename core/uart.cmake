# UART boot protocol and second-stage operations.
add_library(core_uart STATIC
  ${CMAKE_CURRENT_LIST_DIR}/SerialFrames.h ${CMAKE_CURRENT_LIST_DIR}/SerialFrames.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SerialProtocol.h ${CMAKE_CURRENT_LIST_DIR}/SerialProtocol.cpp
)
target_include_directories(core_uart PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(core_uart PUBLIC core Qt5::SerialPort)
