# The build-time values of every module's version record. The build time is SOURCE_DATE_EPOCH when
# set (reproducible builds), else the time of the checkout's last commit, else the release's own
# date: never the moment of configuration, so that configuring an unchanged tree again rebuilds
# nothing. The date text shows the same moment in the build machine's local time. The three
# version-control tokens come from git when the tree is a checkout; nothing reads them, they only
# have to keep their lengths.

# Pads or cuts `text` to exactly `width` characters with `fill`.
function(hq_fixed_width out text width fill)
  string(LENGTH "${text}" len)
  while(len LESS width)
    string(APPEND text "${fill}")
    math(EXPR len "${len} + 1")
  endwhile()
  string(SUBSTRING "${text}" 0 ${width} text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

find_package(Git QUIET)
set(commit "")
set(commit_time "")
set(commit_epoch "")
if(GIT_FOUND)
  # The commit, its time as text and as seconds, one to a line.
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${CMAKE_SOURCE_DIR} show -s --format=%H%n%cd%n%ct
      --date=format:%Y-%m-%dT%H:%M:%S HEAD
    OUTPUT_VARIABLE commit_lines OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  string(REPLACE "\n" ";" commit_lines "${commit_lines}")
  list(LENGTH commit_lines count)
  if(count EQUAL 3)
    list(GET commit_lines 0 commit)
    list(GET commit_lines 1 commit_time)
    list(GET commit_lines 2 commit_epoch)
  endif()
endif()

if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(HQ_VR_BUILD_TIME "$ENV{SOURCE_DATE_EPOCH}")
elseif(commit_epoch MATCHES "^[0-9]+$")
  set(HQ_VR_BUILD_TIME "${commit_epoch}")
else()
  # 2026-01-01T00:00:00Z, the release's own date, for a tree outside version control.
  set(HQ_VR_BUILD_TIME 1767225600)
endif()
execute_process(COMMAND date -u -d "@${HQ_VR_BUILD_TIME}" "+%Y%m%d"
  OUTPUT_VARIABLE day OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND date -d "@${HQ_VR_BUILD_TIME}" "+%a %b %d %H:%M:%S %Z %Y"
  OUTPUT_VARIABLE HQ_VR_DATE_TEXT OUTPUT_STRIP_TRAILING_WHITESPACE)

# Release: dotted release number and maintenance level (10 characters), then the date.
hq_fixed_width(release "${PROJECT_VERSION}.0M00" 10 "0")
set(HQ_VR_RELEASE "${release}${day}")

hq_fixed_width(HQ_VR_FAMILY "hatch" 5 " ")
set(HQ_VR_BUILD_AREA "${HQ_VR_FAMILY}${PROJECT_VERSION_MAJOR}${PROJECT_VERSION_MINOR}:${CMAKE_SYSTEM_PROCESSOR}")
string(TOLOWER "${CMAKE_SYSTEM_NAME}" platform)
hq_fixed_width(HQ_VR_PLATFORM "${platform}" 5 " ")

hq_fixed_width(HQ_VR_TOKEN5 "${commit}" 8 "0")
hq_fixed_width(HQ_VR_TOKEN7 "${commit_time}" 19 "0")
hq_fixed_width(HQ_VR_TOKEN13 "${commit}" 24 "0")

configure_file(${CMAKE_CURRENT_LIST_DIR}/version_values.h.in
  ${CMAKE_CURRENT_BINARY_DIR}/generated/runtime/frame/version_values.h @ONLY)
