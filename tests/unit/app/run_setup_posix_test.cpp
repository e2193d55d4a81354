#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "app/run_setup.h"
#include "support/scoped_tmpdir_posix.h"

namespace quorrel {
namespace {

namespace fs = std::filesystem;

// The real staging stage gives the body's memory back as it writes: every
// byte must still reach the file (each piece is written before its pages
// go), and the pages must really go.
TEST(ProductionStages, StagingGivesTheBodysPagesBackOnlyAfterWritingThem) {
  const test::ScopedTmpdir tmpdir;
  ASSERT_FALSE(tmpdir.dir().empty());

  std::vector<std::uint8_t> bytes((30 << 20) + 3);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>((i * 13) ^ (i >> 16));
  ByteBuffer installer;
  installer.reserve(bytes.size());
  installer.append(bytes);

  auto staged = production_stages().stage_installer(installer);
  ASSERT_TRUE(staged.has_value()) << staged.error().text;
  std::ifstream in(staged->path, std::ios::binary);
  std::ostringstream read;
  read << in.rdbuf();
  const std::string on_disk = std::move(read).str();
  ASSERT_EQ(on_disk.size(), bytes.size());
  EXPECT_EQ(std::memcmp(on_disk.data(), bytes.data(), bytes.size()), 0);

  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> resident((bytes.size() / page));
  ASSERT_EQ(mincore(const_cast<std::uint8_t*>(installer.data()), resident.size() * page, resident.data()), 0);
  EXPECT_EQ(std::count_if(resident.begin(), resident.end(), [](unsigned char f) { return f & 1; }),
            0);
}

}  // namespace
}  // namespace quorrel
