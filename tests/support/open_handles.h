#pragma once
// How many handles this process holds open: its descriptors on POSIX
// (/proc/self/fd), its kernel handles on Windows (sockets included). For
// tests that show a step leaves nothing open behind it; -1 when the system
// cannot tell.

namespace quorrel::test {

int open_handle_count();

}  // namespace quorrel::test
