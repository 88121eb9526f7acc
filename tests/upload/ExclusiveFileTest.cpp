#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "ExclusiveFile.h"

using namespace Qt::Literals::StringLiterals;

namespace {

class ExclusiveFileTest : public testing::Test {
 protected:
  QString WriteFile(const QString& name, const std::string& bytes) {
    const QString path = Folder.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    return path;
  }

  QTemporaryDir Folder;
};

TEST_F(ExclusiveFileTest, TellsRegularFilesFromEverythingElse) {
  const QString file = WriteFile(u"data.bin"_s, "abc");
  ASSERT_TRUE(QFile::link(file, Folder.filePath(u"link.bin"_s)));
  ASSERT_TRUE(QDir(Folder.path()).mkdir(u"folder"_s));

  EXPECT_TRUE(IsRegularFile(file));
  EXPECT_TRUE(IsRegularFile(Folder.filePath(u"link.bin"_s)));
  EXPECT_FALSE(IsRegularFile(Folder.filePath(u"folder"_s)));
  EXPECT_FALSE(IsRegularFile(Folder.filePath(u"missing.bin"_s)));
  EXPECT_FALSE(IsRegularFile(QString()));
  EXPECT_FALSE(IsRegularFile(file + QChar(0) + u"x"_s));
  EXPECT_FALSE(IsRegularFile(u"/dev/null"_s));
}

TEST_F(ExclusiveFileTest, IsSharedWithNobodyUntilClosed) {
  const QString path = WriteFile(u"data.bin"_s, "abc");
  {
    TExclusiveFile held(path);
    EXPECT_THROW(TExclusiveFile second(path), std::system_error);
  }
  EXPECT_NO_THROW(TExclusiveFile again(path));
  EXPECT_THROW(TExclusiveFile missing(Folder.filePath(u"missing.bin"_s)), std::system_error);
}

TEST_F(ExclusiveFileTest, ReadsExactlyTheBytesAtAPosition) {
  const std::string bytes = "0123456789";
  TExclusiveFile file(WriteFile(u"data.bin"_s, bytes));
  EXPECT_EQ(file.Size(), 10);

  std::vector<char> block(4);
  file.ReadAt(6, block);
  EXPECT_EQ(std::string(block.begin(), block.end()), "6789");
  file.ReadAt(1, std::span(block).first(2));
  EXPECT_EQ(std::string(block.begin(), block.end()), "1289");

  EXPECT_THROW(file.ReadAt(7, block), std::system_error);  // only 3 bytes are left
  EXPECT_THROW(file.ReadAt(10, block), std::system_error);
}

TEST_F(ExclusiveFileTest, ReachesBeyondFourGibibytes) {
  const std::int64_t size = (std::int64_t{5} << 30) + 3;
  const QString path = Folder.filePath(u"sparse.bin"_s);
  {
    QFile sparse(path);
    ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
    ASSERT_TRUE(sparse.resize(size));
    ASSERT_TRUE(sparse.seek(size - 3));
    ASSERT_EQ(sparse.write("xyz", 3), 3);
  }
  TExclusiveFile file(path);
  EXPECT_EQ(file.Size(), size);
  std::vector<char> tail(3);
  file.ReadAt(size - 3, tail);
  EXPECT_EQ(std::string(tail.begin(), tail.end()), "xyz");
}

}  // namespace
