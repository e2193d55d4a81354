# Cross build for 64-bit Windows with mingw-w64 (GCC, posix thread model).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# The static OpenSSL, nghttp2 and Asio headers built by scripts/setup-deps.
# The script records where the current prefix is; the environment may say
# otherwise. Read again at every configure (FORCE): when setup-deps builds a
# new prefix (new sources, toolchain or options), an existing build folder
# moves to it instead of keeping the old one.
set(_quorrel_deps_root "/var/cache/quorrel-bootstrap-deps")
if(DEFINED ENV{QUORREL_MINGW_PREFIX})
  set(QUORREL_MINGW_PREFIX "$ENV{QUORREL_MINGW_PREFIX}" CACHE PATH "mingw dependency prefix" FORCE)
elseif(EXISTS "${_quorrel_deps_root}/mingw.current")
  file(STRINGS "${_quorrel_deps_root}/mingw.current" _quorrel_prefix LIMIT_COUNT 1)
  set(QUORREL_MINGW_PREFIX "${_quorrel_prefix}" CACHE PATH "mingw dependency prefix" FORCE)
endif()

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${QUORREL_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest runs the Windows tests under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
