# The platform floor stands below everything in Device/: its layers are what the driver, the
# ASIO driver, the device-control library and the panel are built on, so no source or header
# under Platform/ may include a header from Device/. Where a platform piece seems to need one,
# the piece belongs in Device/, or the dependency turns round through a small interface that the
# platform declares and Device/ implements.
#
#   cmake -DZQ_SOURCE_DIR=<top of the tree> -P cmake/CheckPlatformIncludes.cmake
#
# Prints every offending include as file:line and fails when there is one.
if(NOT ZQ_SOURCE_DIR)
  message(FATAL_ERROR "ZQ_SOURCE_DIR is not set")
endif()

set(include_pattern "^[ \t]*#[ \t]*include[ \t]*[<\"](\\.\\./)*Device/")
file(GLOB_RECURSE sources RELATIVE ${ZQ_SOURCE_DIR}
  ${ZQ_SOURCE_DIR}/Platform/*.h ${ZQ_SOURCE_DIR}/Platform/*.hpp ${ZQ_SOURCE_DIR}/Platform/*.inl
  ${ZQ_SOURCE_DIR}/Platform/*.c ${ZQ_SOURCE_DIR}/Platform/*.cc ${ZQ_SOURCE_DIR}/Platform/*.cpp
  ${ZQ_SOURCE_DIR}/Platform/*.in)
list(SORT sources)

set(offences 0)
foreach(source IN LISTS sources)
  file(STRINGS ${ZQ_SOURCE_DIR}/${source} matches REGEX "${include_pattern}")
  if(NOT matches)
    continue()
  endif()
  # file(STRINGS) gives the lines without their numbers: find each one in the text after the
  # one before and count the line feeds ahead of it.
  file(READ ${ZQ_SOURCE_DIR}/${source} rest)
  set(line 1)
  foreach(match IN LISTS matches)
    string(FIND "${rest}" "${match}" at)
    string(SUBSTRING "${rest}" 0 ${at} ahead)
    string(REGEX MATCHALL "\n" feeds "${ahead}")
    list(LENGTH feeds count)
    math(EXPR line "${line} + ${count}")
    string(STRIP "${match}" shown)
    message("${source}:${line}: ${shown}")
    math(EXPR offences "${offences} + 1")
    string(LENGTH "${match}" length)
    math(EXPR after "${at} + ${length}")
    string(SUBSTRING "${rest}" ${after} -1 rest)
  endforeach()
endforeach()

list(LENGTH sources checked)
if(offences GREATER 0)
  message(FATAL_ERROR "${offences} include(s) of Device/ headers under Platform/: the platform floor may not depend on Device/")
endif()
message("${checked} files under Platform/ include no Device/ header")
