# quorrel_deps: one interface target carrying OpenSSL, nghttp2, Asio and the
# platform libraries, for the library, the program and the tests alike.
add_library(quorrel_deps INTERFACE)
find_package(Threads REQUIRED)

if(WIN32)
  # The cross build takes its dependencies from the prefix that
  # scripts/setup-deps builds (static OpenSSL and nghttp2, private Asio
  # headers); the toolchain file names it.
  if(NOT QUORREL_MINGW_PREFIX)
    message(FATAL_ERROR "QUORREL_MINGW_PREFIX is not set; run scripts/setup-deps and use the windows preset")
  endif()
  target_include_directories(quorrel_deps SYSTEM INTERFACE "${QUORREL_MINGW_PREFIX}/include")
  # Asio picks its thread class by whether <pthread.h> (which the posix
  # toolchain's <thread> includes) came before it: a source that includes a
  # standard thread header first would see posix_thread, the others
  # win_thread, and the inline functions of its I/O context that create,
  # join and delete that thread would then be linked from sources that
  # disagree on its type. Naming pthreads for every source makes them one.
  target_compile_definitions(quorrel_deps INTERFACE NGHTTP2_STATICLIB WIN32_LEAN_AND_MEAN NOMINMAX
                                                    UNICODE _UNICODE _WIN32_WINNT=0x0A00
                                                    ASIO_HAS_PTHREADS=1)
  # The program and the end-to-end suite's copies of it (the programs linked
  # as one, quorrel_link_whole_program) take the prefix's client-only OpenSSL
  # (no server half, no signing: scripts/setup-deps); the tests, whose TLS
  # peers are servers with keys, the whole one.
  set(_quorrel_openssl_variant "$<$<BOOL:$<TARGET_PROPERTY:QUORREL_WHOLE_PROGRAM>>:-client>")
  target_link_libraries(quorrel_deps INTERFACE
    "${QUORREL_MINGW_PREFIX}/lib/libssl${_quorrel_openssl_variant}.a"
    "${QUORREL_MINGW_PREFIX}/lib/libcrypto${_quorrel_openssl_variant}.a"
    "${QUORREL_MINGW_PREFIX}/lib/libnghttp2.a"
    comctl32 ws2_32 mswsock ntdll advapi32 user32 kernel32 Threads::Threads)
  target_link_options(quorrel_deps INTERFACE -static -static-libgcc -static-libstdc++
                                             -Wl,--no-insert-timestamp)
else()
  find_package(OpenSSL 3 REQUIRED)
  find_path(NGHTTP2_INCLUDE_DIR nghttp2/nghttp2.h REQUIRED)
  find_library(NGHTTP2_LIBRARY nghttp2 REQUIRED)
  find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
  target_include_directories(quorrel_deps SYSTEM INTERFACE ${NGHTTP2_INCLUDE_DIR} ${ASIO_INCLUDE_DIR})
  target_link_libraries(quorrel_deps INTERFACE OpenSSL::SSL OpenSSL::Crypto ${NGHTTP2_LIBRARY}
                                               Threads::Threads)
endif()
