// Tests of the exclusive file.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ExclusiveFile.h"
#include "TempFolder.h"

namespace {

namespace fs = std::filesystem;

class ExclusiveFileTest : public testing::Test {
 protected:
  // The stream closes when the function returns, so the bytes are on file and no writer is left
  // when a test opens the path. A failed open is reported with EXPECT, since ASSERT needs a
  // function returning void.
  fs::path WriteFile(const std::string& name, const std::string& bytes) {
    const fs::path path = Folder.Path / name;
    std::ofstream file(path, std::ios::binary);
    EXPECT_TRUE(file);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  TTempFolder Folder;
};

TEST_F(ExclusiveFileTest, TellsRegularFilesFromEverythingElse) {
  const fs::path file = WriteFile("data.bin", "abc");
  std::error_code failure;
  fs::create_symlink(file, Folder.Path / "link.bin", failure);
  ASSERT_FALSE(failure);
  ASSERT_TRUE(fs::create_directory(Folder.Path / "folder"));

  EXPECT_TRUE(IsRegularFile(file));
  // A link is judged by its target.
  EXPECT_TRUE(IsRegularFile(Folder.Path / "link.bin"));
  EXPECT_FALSE(IsRegularFile(Folder.Path / "folder"));
  EXPECT_FALSE(IsRegularFile(Folder.Path / "missing.bin"));
  EXPECT_FALSE(IsRegularFile(fs::path()));
  // A call taking a C string would stop at the NUL and see the existing data.bin, so the whole
  // path has to be checked.
  EXPECT_FALSE(IsRegularFile(fs::path(file.native() + std::string(1, '\0') + "x")));
  EXPECT_FALSE(IsRegularFile(fs::path("/dev/null")));
}

TEST_F(ExclusiveFileTest, IsSharedWithNobodyUntilClosed) {
  const fs::path path = WriteFile("data.bin", "abc");
  {
    TExclusiveFile held(path);
    // The second open fails even within the same process. The end of this scope releases the file,
    // which the next open depends on.
    EXPECT_THROW(TExclusiveFile second(path), std::system_error);
  }
  EXPECT_NO_THROW(TExclusiveFile again(path));
  EXPECT_THROW(TExclusiveFile missing(Folder.Path / "missing.bin"), std::system_error);
}

TEST_F(ExclusiveFileTest, ReadsExactlyTheBytesAtAPosition) {
  const std::string bytes = "0123456789";
  TExclusiveFile file(WriteFile("data.bin", bytes));
  EXPECT_EQ(file.Size(), 10);

  std::vector<char> block(4);
  file.ReadAt(6, block);
  EXPECT_EQ(std::string(block.begin(), block.end()), "6789");
  // Going back to position 1 fills just the first two bytes with "12"; the "89" of the earlier
  // read stays, giving "1289".
  file.ReadAt(1, std::span(block).first(2));
  EXPECT_EQ(std::string(block.begin(), block.end()), "1289");

  EXPECT_THROW(file.ReadAt(7, block), std::system_error);  // only 3 bytes are left
  // Position 10 is the end of the file: reading there throws instead of returning nothing.
  EXPECT_THROW(file.ReadAt(10, block), std::system_error);
}

TEST_F(ExclusiveFileTest, ReachesBeyondFourGibibytes) {
  // 5 GiB + 3 is 5368709123, above the 32-bit limit of 4294967296. An offset cut to 32 bits would
  // land at 1 GiB, inside the hole, and read zeros instead of "xyz". The braces make the shift 64
  // bits wide.
  const std::int64_t size = (std::int64_t{5} << 30) + 3;
  const fs::path path = Folder.Path / "sparse.bin";
  {
    std::ofstream sparse(path, std::ios::binary);
    ASSERT_TRUE(sparse);
    // Seeking past the end before writing leaves a hole, so few bytes are really written.
    sparse.seekp(size - 3);
    sparse.write("xyz", 3);
    ASSERT_TRUE(sparse.good());
  }
  TExclusiveFile file(path);
  EXPECT_EQ(file.Size(), size);
  std::vector<char> tail(3);
  file.ReadAt(size - 3, tail);
  EXPECT_EQ(std::string(tail.begin(), tail.end()), "xyz");
}

}  // namespace
