# Turns the build-time settings into a generated source: the release base
# URL as a string, the extra trust anchors as PEM text and the publisher's
# key as its base64 line.
if(QUORREL_RELEASE_BASE_URL MATCHES "/$")
  message(FATAL_ERROR "QUORREL_RELEASE_BASE_URL must not end in a slash")
endif()

set(QUORREL_EXTRA_PEM "")
if(QUORREL_EXTRA_TRUST_ANCHORS)
  if(NOT EXISTS "${QUORREL_EXTRA_TRUST_ANCHORS}")
    message(FATAL_ERROR "QUORREL_EXTRA_TRUST_ANCHORS names a missing file: ${QUORREL_EXTRA_TRUST_ANCHORS}")
  endif()
  file(READ "${QUORREL_EXTRA_TRUST_ANCHORS}" QUORREL_EXTRA_PEM)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${QUORREL_EXTRA_TRUST_ANCHORS}")
endif()

include(${CMAKE_SOURCE_DIR}/cmake/publisher_key.cmake)
set(QUORREL_PUBLISHER_KEY_BASE64 "")
if(QUORREL_PUBLISHER_KEY)
  quorrel_read_publisher_key("${QUORREL_PUBLISHER_KEY}" QUORREL_PUBLISHER_KEY_BASE64)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${QUORREL_PUBLISHER_KEY}")
  message(STATUS "Publisher key: ${QUORREL_PUBLISHER_KEY_BASE64}")
endif()

configure_file(${CMAKE_SOURCE_DIR}/cmake/build_settings.cpp.in
               ${CMAKE_BINARY_DIR}/generated/build_settings.cpp @ONLY)
set(QUORREL_GENERATED_SOURCES ${CMAKE_BINARY_DIR}/generated/build_settings.cpp)
