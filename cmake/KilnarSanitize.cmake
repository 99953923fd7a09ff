# kilnar_sanitizer_defaults_everywhere()
# In a sanitizer build, adds the default sanitizer settings
# (sanitizer_defaults.c) to every executable of the project, wherever it is
# defined: test programs, the core and its test build, tools. Called once,
# after every folder was added.
function(kilnar_sanitizer_defaults_everywhere)
  set(dirs ${PROJECT_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "EXECUTABLE")
        target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/sanitizer_defaults.c)
      endif()
    endforeach()
  endwhile()
endfunction()
