# Turns the two build-time settings into a generated source: the release base
# URL as a string and the extra trust anchors as PEM text.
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

configure_file(${CMAKE_SOURCE_DIR}/cmake/build_settings.cpp.in
               ${CMAKE_BINARY_DIR}/generated/build_settings.cpp @ONLY)
set(QUORREL_GENERATED_SOURCES ${CMAKE_BINARY_DIR}/generated/build_settings.cpp)
