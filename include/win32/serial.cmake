# win32_serial: the serial board listener. Make it a static library linking
# `core` and add it with target_link_libraries(win32 INTERFACE win32_serial).
