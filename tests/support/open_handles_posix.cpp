/*
 * Counts the entries of /proc/self/fd, leaving out the two dot entries.
 */
#include <dirent.h>

#include <cstring>

#include "support/open_handles.h"

namespace quorrel::test {

int open_handle_count() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) ++count;
  }
  ::closedir(dir);
  // Five entries counted means four were open before the call.
  return count - 1;  // the directory's own descriptor
}

}  // namespace quorrel::test
