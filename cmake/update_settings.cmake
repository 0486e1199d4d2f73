# Build inputs of the approved self-update, in one place:
# - the three hub origins an enrolled agent may name (the product's public origin first, then two hosted
#   origins), each https without a path; the sample agent records the first one when it is paired;
# - the five accepted publisher names of a release, in lower case; the signing certificate's simple name,
#   in lower case, must be one of them;
# - the IANA rules of America/New_York, taken from Debian's tzdata at build time and pinned to a version,
#   since Setup must not use the machine's zone settings (and the MinGW runtime has no zone database).
set(VELKAST_HUB_ORIGINS "https://qel.velkast.com;https://velkast-qel.eu.hubhosting.net;https://velkast-qel.us.hubhosting.net"
    CACHE STRING "The three permitted hub origins of an approved update (https, no path); the first is the public one")
set(VELKAST_PUBLISHER_NAMES "velkast;velkast inc.;velkast, inc.;velkast llc;velkast ltd."
    CACHE STRING "The five accepted publisher names of an approved update's release, in lower case")
set(VELKAST_ZONE_RULES_FILE /usr/share/zoneinfo/America/New_York
    CACHE FILEPATH "TZif file of America/New_York (Debian package tzdata)")
set(VELKAST_ZONE_RULES_INDEX /usr/share/zoneinfo/tzdata.zi
    CACHE FILEPATH "tzdata's zic input, whose first line names the version")
# The pinned rules version; resources/notices.txt names the same one. Change both together.
set(VELKAST_ZONE_RULES_VERSION "2025b")

list(LENGTH VELKAST_HUB_ORIGINS origin_count)
if(NOT origin_count EQUAL 3)
  message(FATAL_ERROR "VELKAST_HUB_ORIGINS must list exactly three origins")
endif()
foreach(origin IN LISTS VELKAST_HUB_ORIGINS)
  if(NOT origin MATCHES "^https://[a-z0-9]([a-z0-9.-]*[a-z0-9])?(:[0-9]+)?$")
    message(FATAL_ERROR "hub origin \"${origin}\" is not an https origin without a path")
  endif()
endforeach()
list(GET VELKAST_HUB_ORIGINS 0 VELKAST_PUBLIC_HUB_ORIGIN)
list(LENGTH VELKAST_PUBLISHER_NAMES publisher_count)
if(NOT publisher_count EQUAL 5)
  message(FATAL_ERROR "VELKAST_PUBLISHER_NAMES must list exactly five names")
endif()
foreach(name IN LISTS VELKAST_PUBLISHER_NAMES)
  string(TOLOWER "${name}" lower)
  if(NOT name STREQUAL lower OR name MATCHES "[\"\\\\]" OR name STREQUAL "")
    message(FATAL_ERROR "publisher name \"${name}\" must be a non-empty lower-case text without quotes or backslashes")
  endif()
endforeach()

if(NOT EXISTS ${VELKAST_ZONE_RULES_FILE} OR NOT EXISTS ${VELKAST_ZONE_RULES_INDEX})
  message(FATAL_ERROR "the zone rules of America/New_York are missing: install tzdata (scripts/install-deps)")
endif()
file(STRINGS ${VELKAST_ZONE_RULES_INDEX} zone_version_line LIMIT_COUNT 1 REGEX "^# version ")
string(REGEX REPLACE "^# version " "" zone_version "${zone_version_line}")
if(NOT zone_version STREQUAL VELKAST_ZONE_RULES_VERSION)
  message(FATAL_ERROR "tzdata ${zone_version} is installed but the build pins ${VELKAST_ZONE_RULES_VERSION}: "
                      "review the America/New_York rules, then update VELKAST_ZONE_RULES_VERSION in "
                      "cmake/update_settings.cmake and the zone rules entry of resources/notices.txt")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VELKAST_ZONE_RULES_FILE} ${VELKAST_ZONE_RULES_INDEX})

set(VELKAST_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
list(JOIN VELKAST_HUB_ORIGINS "\", \"" VELKAST_HUB_ORIGINS_CPP)
list(JOIN VELKAST_PUBLISHER_NAMES "\", \"" VELKAST_PUBLISHER_NAMES_CPP)
configure_file(${CMAKE_SOURCE_DIR}/cmake/upgrade_build_settings.h.in
               ${VELKAST_GENERATED_DIR}/update/upgrade_build_settings.h @ONLY)

file(READ ${VELKAST_ZONE_RULES_FILE} zone_hex HEX)
string(LENGTH "${zone_hex}" zone_hex_length)
math(EXPR VELKAST_ZONE_RULES_SIZE "${zone_hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," VELKAST_ZONE_RULES_BYTES "${zone_hex}")
set(VELKAST_ZONE_RULES_SOURCE ${VELKAST_GENERATED_DIR}/update/carried_zone_rules.cpp)
configure_file(${CMAKE_SOURCE_DIR}/cmake/carried_zone_rules.cpp.in ${VELKAST_ZONE_RULES_SOURCE} @ONLY)
