// The handle owners close what they hold once, pass it on when moved, and
// know each kind's invalid value.

#include "platform/handles_win32.h"

#include <gtest/gtest.h>

#include <type_traits>
#include <utility>

namespace quorrel {
namespace {

static_assert(!std::is_copy_constructible_v<UniqueHandle>);
static_assert(!std::is_copy_assignable_v<UniqueFile>);
static_assert(std::is_nothrow_move_constructible_v<UniqueRegKey>);

bool is_open(HANDLE h) {
  DWORD flags = 0;
  return GetHandleInformation(h, &flags) != 0;
}

TEST(HandleOwners, CloseOnceAndPassOnWhenMoved) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  {
    UniqueHandle first(event);
    UniqueHandle second(std::move(first));
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(second.get(), event);
    UniqueHandle third;
    third = std::move(second);
    EXPECT_TRUE(is_open(event));
  }
  EXPECT_FALSE(is_open(event));

  HANDLE kept = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(kept, nullptr);
  {
    UniqueHandle owner(kept);
    EXPECT_EQ(owner.release(), kept);
  }
  EXPECT_TRUE(is_open(kept));
  CloseHandle(kept);
}

TEST(HandleOwners, EachKindKnowsItsInvalidValue) {
  EXPECT_FALSE(UniqueHandle().valid());
  EXPECT_EQ(UniqueHandle().get(), nullptr);
  EXPECT_FALSE(UniqueFile().valid());
  EXPECT_EQ(UniqueFile().get(), INVALID_HANDLE_VALUE);
  // What CreateFileW returns on failure is not taken for a handle.
  UniqueFile missing(CreateFileW(L"Z:\\no such folder\\no such file", GENERIC_READ, 0, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  EXPECT_FALSE(missing.valid());
  UniqueRegKey key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, key.out()), ERROR_SUCCESS);
  EXPECT_TRUE(key.valid());
}

}  // namespace
}  // namespace quorrel
