# Burn thread, burn sequence, burn log and the ADB erase path.
target_sources(core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/BurnLog.h ${CMAKE_CURRENT_LIST_DIR}/BurnLog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AdbTool.h ${CMAKE_CURRENT_LIST_DIR}/AdbTool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Device.h ${CMAKE_CURRENT_LIST_DIR}/Device.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Device_boot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Device_policy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Device_adb.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DeviceLog.h ${CMAKE_CURRENT_LIST_DIR}/DeviceLog.cpp
)
# The burn thread drives the policy objects through their interface only
# (virtual calls and the type and ops codes), so it needs the headers, not the
# library: programs that link the modules whole stay free to do so.
target_include_directories(core PUBLIC ${PROJECT_SOURCE_DIR}/ModulePolicy)
