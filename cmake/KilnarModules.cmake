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

# kilnar_add_editor(<Module>_editor SOURCES ... [LIBS ...])
# The pages of a module: a static library beside the module. Its registration
# object (EditorRegistration) makes the module create the page; consumers link
# it through kilnar_link_editors(), which also links the editor host, and the
# module through kilnar_link_modules(). The editor host and the module are
# linked whole there, so the page library takes only their headers here (a
# library may not be linked both whole and plainly).
function(kilnar_add_editor name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  string(REGEX REPLACE "_editor$" "" module ${name})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}
    $<TARGET_PROPERTY:ModuleBase_editor,INTERFACE_INCLUDE_DIRECTORIES>
    $<TARGET_PROPERTY:${module},INTERFACE_INCLUDE_DIRECTORIES>)
  target_link_libraries(${name} PUBLIC ModuleBase Qt5::Widgets ${ARG_LIBS})
  set_property(GLOBAL APPEND PROPERTY KILNAR_EDITOR_LIBS ${name})
endfunction()

# kilnar_link_editors(<target> <editor> ...)
# Links the editor host and the given editors whole, keeping their
# self-registering objects. The burning core links none.
function(kilnar_link_editors target)
  foreach(e IN ITEMS ModuleBase_editor ${ARGN})
    target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${e}>")
  endforeach()
endfunction()

# The editors of the modules (each in <Module>/editor/).
set(KILNAR_ALL_EDITORS ModuleInfo_editor ModuleGPIO_editor ModuleDebug_editor ModuleEfuse_editor ModulePolicy_editor ModuleDDR_editor ModuleSFC_editor ModuleMMC_editor ModuleNand_editor)
