// Tests of the rotating log file: creation, appending, rotation, backup
// names, gzip content and pruning.
#include "lib/logging/rotating_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace logging {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kSec = 1000000000;
constexpr int64_t kT0 = 1761846844 * kSec;  // 2025-10-30T17:54:04Z

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string readGz(const fs::path& p) {
  gzFile gz = gzopen(p.c_str(), "rb");
  if (!gz) return "<unreadable>";
  std::string out;
  char buf[4096];
  int n;
  while ((n = gzread(gz, buf, sizeof buf)) > 0) out.append(buf, n);
  gzclose(gz);
  return out;
}

std::vector<std::string> listDir(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class RotatingFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("rotating-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    now_ = kT0;
  }
  void TearDown() override { fs::remove_all(dir_); }

  RotatingFileOptions options(int64_t maxSize) {
    RotatingFileOptions o;
    o.path = (dir_ / "logs" / "app-4242.log").string();
    o.max_size_bytes = maxSize;
    o.clock = [this] { return now_.load(); };
    return o;
  }

  fs::path dir_;
  std::atomic<int64_t> now_;
};

TEST(BackupNameTest, Table) {
  struct Case {
    const char* path;
    int64_t t;
    const char* want;
  } cases[] = {
      {"/tmp/orlan-mcp-app-4242.log", kT0, "/tmp/orlan-mcp-app-4242-2025-10-30T17-54-04.000.log"},
      {"/tmp/orlan-mcp-app-4242.log", kT0 + 123456789, "/tmp/orlan-mcp-app-4242-2025-10-30T17-54-04.123.log"},
      {"mylog-4242", kT0, "mylog-4242-2025-10-30T17-54-04.000"},
      {"logs.d/app", kT0, "logs.d/app-2025-10-30T17-54-04.000"},
      {"/a.b", 0, "/a-1970-01-01T00-00-00.000.b"},
  };
  for (const auto& c : cases) EXPECT_EQ(RotatingFile::BackupName(c.path, c.t), c.want) << c.path;
}

TEST_F(RotatingFileTest, CreatesFolderAndPrivateFileOnFirstWrite) {
  auto o = options(1 << 20);
  {
    RotatingFile f(o);
    EXPECT_FALSE(fs::exists(o.path));
    ASSERT_FALSE(f.TryWrite("one\n"));
  }
  struct stat st {};
  ASSERT_EQ(::stat(o.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  {
    RotatingFile f(o);
    ASSERT_FALSE(f.TryWrite("two\n"));
  }
  EXPECT_EQ(readFile(o.path), "one\ntwo\n");
}

// A line another writer adds to the file is kept, also when the file is
// new (first write) or was started by a rotation.
TEST_F(RotatingFileTest, NewFileIsAppendedTo) {
  auto o = options(30);
  auto otherWriterAdds = [&](const std::string& line) {
    int fd = ::open(o.path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    ::close(fd);
  };
  RotatingFile f(o);
  ASSERT_FALSE(f.TryWrite("first entry\n"));
  otherWriterAdds("other\n");
  ASSERT_FALSE(f.TryWrite("second entry\n"));
  EXPECT_EQ(readFile(o.path), "first entry\nother\nsecond entry\n");

  ASSERT_FALSE(f.TryWrite("after rotation\n"));  // would pass 30: rotates
  otherWriterAdds("more\n");
  ASSERT_FALSE(f.TryWrite("last\n"));
  f.WaitForMaintenance();
  EXPECT_EQ(readFile(o.path), "after rotation\nmore\nlast\n");
}

TEST_F(RotatingFileTest, RotatesAndCompressesBackup) {
  auto o = options(10);
  RotatingFile f(o);
  ASSERT_FALSE(f.TryWrite("12345\n"));
  ASSERT_FALSE(f.TryWrite("abc\n"));  // 10 bytes: still fits
  now_ = kT0 + 5 * kSec + 7 * 1000000;
  ASSERT_FALSE(f.TryWrite("next\n"));  // would pass 10: rotate first
  f.WaitForMaintenance();
  EXPECT_EQ(readFile(o.path), "next\n");
  auto names = listDir(dir_ / "logs");
  ASSERT_EQ(names, (std::vector<std::string>{"app-4242-2025-10-30T17-54-09.007.log.gz", "app-4242.log"}));
  EXPECT_EQ(readGz(dir_ / "logs" / names[0]), "12345\nabc\n");
}

TEST_F(RotatingFileTest, ExistingFullFileRotatedOnOpen) {
  auto o = options(8);
  fs::create_directories(dir_ / "logs");
  { std::ofstream(o.path) << "0123456"; }
  RotatingFile f(o);
  ASSERT_FALSE(f.TryWrite("x\n"));  // 7 + 2 >= 8
  f.WaitForMaintenance();
  EXPECT_EQ(readFile(o.path), "x\n");
  EXPECT_EQ(readGz(dir_ / "logs" / "app-4242-2025-10-30T17-54-04.000.log.gz"), "0123456");
}

TEST_F(RotatingFileTest, KeepsAtMostMaxBackups) {
  auto o = options(4);
  o.max_backups = 2;
  RotatingFile f(o);
  for (int i = 0; i < 5; ++i) {
    now_ = kT0 + i * kSec;
    ASSERT_FALSE(f.TryWrite(std::to_string(i) + "ab\n"));
    f.WaitForMaintenance();
  }
  auto names = listDir(dir_ / "logs");
  EXPECT_EQ(names, (std::vector<std::string>{"app-4242-2025-10-30T17-54-07.000.log.gz",
                                             "app-4242-2025-10-30T17-54-08.000.log.gz", "app-4242.log"}));
  EXPECT_EQ(readGz(dir_ / "logs" / names[1]), "3ab\n");
}

TEST_F(RotatingFileTest, RemovesBackupsOlderThanMaxAge) {
  auto o = options(4);
  fs::create_directories(dir_ / "logs");
  // 31 and 29 days old, plus files that only look like backups.
  std::string old = RotatingFile::BackupName(o.path, kT0 - 31LL * 86400 * kSec) + ".gz";
  std::string young = RotatingFile::BackupName(o.path, kT0 - 29LL * 86400 * kSec) + ".gz";
  for (const auto& p : {old, young, (dir_ / "logs" / "app-4242-notatime.log").string(),
                        (dir_ / "logs" / "other.log").string()})
    std::ofstream(p) << "x";
  RotatingFile f(o);
  ASSERT_FALSE(f.TryWrite("abc\n"));
  f.WaitForMaintenance();
  EXPECT_FALSE(fs::exists(old));
  EXPECT_TRUE(fs::exists(young));
  EXPECT_TRUE(fs::exists(dir_ / "logs" / "app-4242-notatime.log"));
  EXPECT_TRUE(fs::exists(dir_ / "logs" / "other.log"));
}

TEST_F(RotatingFileTest, RefusesSymbolicLink) {
  auto o = options(1 << 20);
  fs::create_directories(dir_ / "logs");
  fs::path target = dir_ / "victim";
  { std::ofstream(target) << "keep"; }
  fs::create_symlink(target, o.path);
  RotatingFile f(o);
  support::Error err = f.TryWrite("evil\n");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "open " + o.path + ": too many levels of symbolic links");
  EXPECT_EQ(readFile(target), "keep");
  EXPECT_TRUE(fs::is_symlink(o.path));
}

TEST_F(RotatingFileTest, RefusesWriteLargerThanLimit) {
  RotatingFile f(options(4));
  support::Error err = f.TryWrite("12345");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "write length 5 exceeds maximum file size 4");
}

TEST_F(RotatingFileTest, UncreatableFolderIsAnError) {
  fs::create_directories(dir_);
  { std::ofstream(dir_ / "logs") << "a file, not a folder"; }
  RotatingFile f(options(1 << 20));
  support::Error err = f.TryWrite("x\n");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "error getting log file info: stat " + (dir_ / "logs" / "app-4242.log").string() +
                            ": not a directory");
}

}  // namespace
}  // namespace logging
