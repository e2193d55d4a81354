/*
 * Puts its own getaddrinfo in front of the system's. The two setters fill one mutex-guarded state
 * that each lookup of a non-null name reads. The hook answers first, then the table of chosen
 * addresses, and whatever remains goes to the real function found through dlsym.
 */
#include <dlfcn.h>
#include <netdb.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/name_seam.h"

namespace quorrel::test {
namespace {

struct Seam {
  std::mutex mutex;
  std::map<std::string, std::vector<std::string>> addresses;
  LookupHook hook;
};

Seam& seam() {
  static Seam s;
  return s;
}

using GetAddrInfo = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);

// RTLD_NEXT finds the definition after this one; calling getaddrinfo by name here would come
// straight back to the replacement.
GetAddrInfo real_getaddrinfo() {
  static const auto real = reinterpret_cast<GetAddrInfo>(dlsym(RTLD_NEXT, "getaddrinfo"));
  return real;
}

}  // namespace

void set_test_addresses(const std::string& name, std::vector<std::string> addresses) {
  std::lock_guard lock(seam().mutex);
  if (addresses.empty()) {
    seam().addresses.erase(name);
  } else {
    seam().addresses[name] = std::move(addresses);
  }
}

void set_lookup_hook(LookupHook hook) {
  std::lock_guard lock(seam().mutex);
  seam().hook = std::move(hook);
}

}  // namespace quorrel::test

// The system's lookup answers each chosen address numerically; the answers
// are chained in the chosen order (freeaddrinfo frees every node on its own).
extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** res) {
  using quorrel::test::seam;
  // Both are copied under the lock and used after its release, so a hook may call the setters
  // without deadlocking on the non-recursive mutex.
  quorrel::test::LookupHook hook;
  std::vector<std::string> chosen;
  if (node != nullptr) {
    std::lock_guard lock(seam().mutex);
    hook = seam().hook;
    if (auto it = seam().addresses.find(node); it != seam().addresses.end()) chosen = it->second;
  }
  if (node != nullptr && hook) {
    if (std::optional<int> answer = hook(node)) return *answer;
  }
  const auto real = quorrel::test::real_getaddrinfo();
  if (chosen.empty()) return real(node, service, hints, res);
  struct addrinfo numeric {};
  if (hints != nullptr) numeric = *hints;
  numeric.ai_family = AF_UNSPEC;
  numeric.ai_flags |= AI_NUMERICHOST;
  struct addrinfo* head = nullptr;
  struct addrinfo** tail = &head;
  for (const std::string& address : chosen) {
    struct addrinfo* one = nullptr;
    const int rc = real(address.c_str(), service, &numeric, &one);
    if (rc != 0) {
      if (head != nullptr) freeaddrinfo(head);
      return rc;
    }
    *tail = one;
    while (*tail != nullptr) tail = &(*tail)->ai_next;
  }
  *res = head;
  return 0;
}
