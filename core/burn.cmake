# Burn thread, burn sequence, burn log and the ADB erase path: a library of
# their own beside `core`, for the process and for the tests that run burns.
add_library(core_burn STATIC
  ${CMAKE_CURRENT_LIST_DIR}/BurnLog.h ${CMAKE_CURRENT_LIST_DIR}/BurnLog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AdbTool.h ${CMAKE_CURRENT_LIST_DIR}/AdbTool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Device.h ${CMAKE_CURRENT_LIST_DIR}/Device.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Device_boot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Device_policy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Device_adb.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DeviceLog.h ${CMAKE_CURRENT_LIST_DIR}/DeviceLog.cpp
)
# The burn thread drives the policy objects through their interface. It
# takes the policy module's headers only: a program that runs burns links
# the policy module itself, normally or whole with the other modules (both
# at once is refused by the build).
target_include_directories(core_burn PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/ModulePolicy)
target_link_libraries(core_burn PUBLIC core)
