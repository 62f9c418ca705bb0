# The release's date and time, from the latest entry of packaging/changelog:
# BSTREE_RELEASE_EPOCH (seconds since 1970, UTC) and BSTREE_RELEASE_DATE
# (YYYY-MM-DD, for the manual page). A SOURCE_DATE_EPOCH in the environment
# takes the changelog's place, as reproducible builds expect. Configuring
# stops where the changelog's or NEWS's latest entry is for another version.

file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog bstree_entries
     REGEX "^bstree \\(")
list(GET bstree_entries 0 bstree_latest)
if(NOT bstree_latest MATCHES "^bstree \\(${PROJECT_VERSION}\\)")
  message(FATAL_ERROR "packaging/changelog: the latest entry is not for "
                      "${PROJECT_VERSION}: ${bstree_latest}")
endif()
# NEWS, too, begins with the release that project() names. Both are read again
# whenever they change.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog
             ${CMAKE_CURRENT_SOURCE_DIR}/NEWS)
file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/NEWS bstree_releases
     REGEX "^[0-9]+[.][0-9]+[.][0-9]+ ")
list(GET bstree_releases 0 bstree_latest)
if(NOT bstree_latest MATCHES "^${PROJECT_VERSION} ")
  message(FATAL_ERROR "NEWS: the latest release is not ${PROJECT_VERSION}: "
                      "${bstree_latest}")
endif()

file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog bstree_trailers
     REGEX "^ -- ")
list(GET bstree_trailers 0 bstree_trailer)
set(bstree_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
if(NOT bstree_trailer MATCHES
   "  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ([0-9]+):([0-9]+):([0-9]+) ([-+])([0-9][0-9])([0-9][0-9])$")
  message(FATAL_ERROR "packaging/changelog: no date in: ${bstree_trailer}")
endif()
set(day ${CMAKE_MATCH_1})
list(FIND bstree_months ${CMAKE_MATCH_2} month)
math(EXPR month "${month} + 1")
set(year ${CMAKE_MATCH_3})
# The day's number since 1970-01-01, counted in years from March, so that
# the leap day falls at the end of each year.
if(month LESS_EQUAL 2)
  math(EXPR year "${year} - 1")
  math(EXPR month "${month} + 9")
else()
  math(EXPR month "${month} - 3")
endif()
math(EXPR days "${year} * 365 + ${year} / 4 - ${year} / 100 + ${year} / 400 \
                + (153 * ${month} + 2) / 5 + ${day} - 1 - 719468")
math(EXPR BSTREE_RELEASE_EPOCH
     "${days} * 86400 + ${CMAKE_MATCH_4} * 3600 + ${CMAKE_MATCH_5} * 60 \
      + ${CMAKE_MATCH_6} \
      - (${CMAKE_MATCH_7}1) * (${CMAKE_MATCH_8} * 3600 + ${CMAKE_MATCH_9} * 60)")

# TIMESTAMP formats the time in SOURCE_DATE_EPOCH.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(BSTREE_RELEASE_EPOCH $ENV{SOURCE_DATE_EPOCH})
  string(TIMESTAMP BSTREE_RELEASE_DATE "%Y-%m-%d" UTC)
else()
  set(ENV{SOURCE_DATE_EPOCH} ${BSTREE_RELEASE_EPOCH})
  string(TIMESTAMP BSTREE_RELEASE_DATE "%Y-%m-%d" UTC)
  unset(ENV{SOURCE_DATE_EPOCH})
endif()
