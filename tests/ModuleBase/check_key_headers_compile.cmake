# Compiles every header that spells QLatin1String constants (the modules'
# key headers and any other header with a `constexpr QLatin1String`) with a
# second compiler, so a constant that only one compiler can fold is caught
# whichever compiler builds the project.
#   -DCXX=<compiler> -DSOURCE_DIR=<project> -DQT_INCLUDES=<dirs joined by |>
#   -DOUT=<folder for the generated translation unit>
file(GLOB_RECURSE candidates RELATIVE ${SOURCE_DIR}
     ${SOURCE_DIR}/Module*/*.h ${SOURCE_DIR}/platform/*.h ${SOURCE_DIR}/core/*.h)
set(headers)
foreach(header IN LISTS candidates)
  file(READ ${SOURCE_DIR}/${header} text)
  if(header MATCHES "Keys\\.h$" OR text MATCHES "constexpr QLatin1String")
    list(APPEND headers ${header})
  endif()
endforeach()
list(LENGTH headers count)
if(count LESS 10)
  message(FATAL_ERROR "only ${count} key headers found under ${SOURCE_DIR}")
endif()

set(unit "// Generated: every header with QLatin1String constants.\n")
set(include_dirs -I${SOURCE_DIR}/ModuleBase)
foreach(header IN LISTS headers)
  string(APPEND unit "#include \"${SOURCE_DIR}/${header}\"\n")
endforeach()
file(WRITE ${OUT}/key_headers.cpp "${unit}")

string(REPLACE "|" ";" qt_dirs "${QT_INCLUDES}")
foreach(dir IN LISTS qt_dirs)
  list(APPEND include_dirs -isystem ${dir})
endforeach()
execute_process(
  COMMAND ${CXX} -std=c++17 -fPIC -fsyntax-only -Wall -Wextra -Werror
          ${include_dirs} ${OUT}/key_headers.cpp
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${CXX} does not compile the key headers (${count} headers)")
endif()
message(STATUS "${CXX} compiles the ${count} key headers")
