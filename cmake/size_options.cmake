# The Windows executable ships as one file whose size is held to at most
# 3 MiB stripped (tests/windows/check-executable), so in its release builds
# the program's sources that are not on the download path are compiled for
# size. The download path (the HTTP client, HTTP/2 and HTTP/1.1 framing, the
# body buffer and the digest) keeps the build type's optimisation: it is what
# bench/run measures. The native build is left as it is.
#
# quorrel_optimise_for_size(SOURCES...): absolute paths of the program's
# sources; those not named in QUORREL_SPEED_SOURCES get -Os (Release and
# MinSizeRel only, so a Debug build stays debuggable).
set(QUORREL_SPEED_SOURCES
    src/download/http_client.cpp
    src/download/h2_session.cpp
    src/download/http1.cpp
    src/download/byte_buffer.cpp
    src/verify/sha256.cpp
    src/verify/verify.cpp)

function(quorrel_optimise_for_size)
  if(NOT WIN32)
    return()
  endif()
  foreach(source IN LISTS ARGN)
    file(RELATIVE_PATH relative "${CMAKE_SOURCE_DIR}" "${source}")
    if(NOT relative IN_LIST QUORREL_SPEED_SOURCES)
      set_property(SOURCE "${source}" APPEND PROPERTY COMPILE_OPTIONS
                   "$<$<CONFIG:Release,MinSizeRel>:-Os>")
    endif()
  endforeach()
endfunction()
