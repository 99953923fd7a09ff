# Helpers shared by the folders' CMakeLists.

# kilnar_add_module(<name> SOURCES ... [LIBS ...])
# A configuration module: a static library whose module object registers
# itself by name during static initialisation. Consumers link the module
# through kilnar_link_modules() so that the linker keeps the object even
# though nothing references it by symbol.
function(kilnar_add_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ModuleBase ${ARG_LIBS})
  set_property(GLOBAL APPEND PROPERTY KILNAR_MODULE_LIBS ${name})
endfunction()

# kilnar_link_modules(<target> <module> ...)
# Links module libraries whole, keeping their self-registering objects.
function(kilnar_link_modules target)
  foreach(m IN LISTS ARGN)
    target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${m}>")
  endforeach()
endfunction()

# The nine configuration modules, in the order they are linked.
set(KILNAR_ALL_MODULES ModuleInfo ModuleGPIO ModuleDebug ModuleEfuse ModulePolicy
    ModuleDDR ModuleSFC ModuleMMC ModuleNand)
