// Tests of the rotating log file: creation, appending, rotation, backup
// names, gzip content and pruning.
#include "lib/logging/rotating_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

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

// A file in the log's place that belongs to another user is refused as the
// symbolic link is, whatever its size: not appended to (it would keep that
// user's owner and mode), not moved aside, and refused again on every write.
TEST_F(RotatingFileTest, RefusesAnotherUsersFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  for (const std::string content : {"theirs\n", "far more than the eight bytes of the limit\n"}) {
    SCOPED_TRACE(content);
    auto o = options(8);
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "logs");
    { std::ofstream(o.path) << content; }
    ASSERT_EQ(::chmod(o.path.c_str(), 0644), 0);
    ASSERT_EQ(::chown(o.path.c_str(), 65534, 65534), 0);
    {
      RotatingFile f(o);
      for (int i = 0; i < 2; ++i) {
        support::Error err = f.TryWrite("x\n");
        ASSERT_TRUE(err);
        EXPECT_EQ(err.Text(), "open " + o.path + ": file is owned by another user");
      }
      f.WaitForMaintenance();
    }
    EXPECT_EQ(readFile(o.path), content);
    EXPECT_EQ(listDir(dir_ / "logs"), std::vector<std::string>{"app-4242.log"});
    struct stat st {};
    ASSERT_EQ(::stat(o.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
  }
}

// The refusals that the writer and the log tool share.
TEST(RefuseLogFileTest, Table) {
  struct stat st {};
  st.st_uid = ::geteuid();
  st.st_mode = S_IFREG | 0600;
  EXPECT_FALSE(RefuseLogFile("/l.log", st, true));
  st.st_mode = S_IFLNK | 0777;
  EXPECT_EQ(RefuseLogFile("/l.log", st, false).Text(), "open /l.log: too many levels of symbolic links");
  st.st_mode = S_IFIFO | 0600;
  EXPECT_FALSE(RefuseLogFile("/l.log", st, false));
  EXPECT_EQ(RefuseLogFile("/l.log", st, true).Text(), "open /l.log: not a regular file");
  st.st_mode = S_IFDIR | 0700;
  EXPECT_EQ(RefuseLogFile("/l.log", st, true).Text(), "open /l.log: not a regular file");
  st.st_mode = S_IFREG | 0600;
  st.st_uid = ::geteuid() + 1;
  EXPECT_EQ(RefuseLogFile("/l.log", st, true).Text(), "open /l.log: file is owned by another user");
}

// Bytes that gzip cannot shrink, so that each block read reaches the file
// being written.
std::string incompressible(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 2463534242u;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

// While a backup is being compressed, nothing is under the name of its
// compressed form: the text goes to <backup>.gz.tmp, which is renamed once
// whole; the backup itself stays until then.
TEST_F(RotatingFileTest, CompressesThroughATemporaryName) {
  auto o = options(1 << 20);
  const std::string content = incompressible(300 * 1024);
  const std::string backup = RotatingFile::BackupName(o.path, kT0 + kSec);
  struct Seen {
    std::string partial;
    bool finalName = false, backupKept = true;
    off_t partialSize = 0;
  };
  std::vector<Seen> seen;
  o.on_compress_progress = [&](const std::string& partial) {
    Seen s;
    s.partial = partial;
    s.finalName = fs::exists(backup + ".gz");
    s.backupKept = fs::exists(backup) && fs::file_size(backup) == content.size();
    struct stat st {};
    if (::stat(partial.c_str(), &st) == 0) s.partialSize = st.st_size;
    seen.push_back(s);
  };
  RotatingFile f(o);
  ASSERT_FALSE(f.TryWrite(content));
  now_ = kT0 + kSec;
  ASSERT_FALSE(f.TryWrite(incompressible(1024 * 1024 - 10)));  // rotates
  f.WaitForMaintenance();
  ASSERT_GE(seen.size(), 4u);  // one per block of 64 KiB
  for (const auto& s : seen) {
    EXPECT_EQ(s.partial, backup + ".gz.tmp");
    EXPECT_FALSE(s.finalName);
    EXPECT_TRUE(s.backupKept);
  }
  EXPECT_GT(seen.back().partialSize, 0);
  EXPECT_EQ(readGz(backup + ".gz"), content);
  EXPECT_EQ(listDir(dir_ / "logs"), (std::vector<std::string>{fs::path(backup).filename().string() + ".gz",
                                                              "app-4242.log"}));
  struct stat st {};
  ASSERT_EQ(::stat((backup + ".gz").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The process ends (as the program does, with _exit) in the middle of a
// compression: the backup is left whole and no .gz under a backup's name;
// the partial temporary file is no backup for the listing, and the next
// maintenance pass of the same log removes it and compresses the backup.
TEST_F(RotatingFileTest, StopDuringCompressionLeavesTheBackup) {
  const std::string content = incompressible(300 * 1024);
  auto o = options(static_cast<int64_t>(content.size()) + 4);  // the content fits, one more line does not
  const std::string backup = RotatingFile::BackupName(o.path, kT0 + kSec);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Status 0 only when stopped while a part is written. The stop waits
    // for the line that caused the rotation, which the writer adds after
    // handing the backup to the compressor.
    std::atomic<bool> written{false};
    o.on_compress_progress = [&written](const std::string& partial) {
      while (!written.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      struct stat st {};
      _exit(::stat(partial.c_str(), &st) == 0 && st.st_size > 0 ? 0 : 4);
    };
    RotatingFile f(o);
    if (f.TryWrite(content)) _exit(2);
    now_ = kT0 + kSec;
    if (f.TryWrite("after\n")) _exit(3);
    written = true;
    f.WaitForMaintenance();
    _exit(5);  // compressed without a stop
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  const std::string backupName = fs::path(backup).filename().string();
  EXPECT_EQ(listDir(dir_ / "logs"), (std::vector<std::string>{backupName, backupName + ".gz.tmp", "app-4242.log"}));
  EXPECT_EQ(readFile(backup), content);
  EXPECT_FALSE(fs::exists(backup + ".gz"));

  // A later run that writes the same log (a process id used again): one
  // backup kept; the left-over counts as none.
  o.max_backups = 1;
  now_ = kT0 + 2 * kSec;
  {
    RotatingFile f(o);
    ASSERT_FALSE(f.TryWrite(std::string(content.size(), 'x')));  // does not fit: the old file is moved aside
    f.WaitForMaintenance();
  }
  const std::string second = fs::path(RotatingFile::BackupName(o.path, kT0 + 2 * kSec)).filename().string();
  EXPECT_EQ(listDir(dir_ / "logs"), (std::vector<std::string>{second + ".gz", "app-4242.log"}));
  EXPECT_EQ(readGz(dir_ / "logs" / (second + ".gz")), "after\n");
}

// Left-over temporary files are never taken for backups: they neither fill
// the count of kept backups nor stop one from being compressed; those of
// this log are removed, other files stay.
TEST_F(RotatingFileTest, LeftOverTemporaryFilesAreNoBackups) {
  auto o = options(4);
  o.max_backups = 2;
  fs::create_directories(dir_ / "logs");
  auto name = [&](int64_t t) { return fs::path(RotatingFile::BackupName(o.path, t)).filename().string(); };
  const fs::path logs = dir_ / "logs";
  // Three left-overs newer than every backup, one of them beside its backup.
  for (int i = 0; i < 3; ++i) std::ofstream(logs / (name(kT0 + (10 + i) * kSec) + ".gz.tmp")) << "partial";
  std::ofstream(logs / name(kT0 + 12 * kSec)) << "b12";
  std::ofstream(logs / (name(kT0 + 1 * kSec) + ".gz")) << "b1";
  for (const char* other : {"app-4243-2025-10-30T17-54-20.000.log.gz.tmp", "app-4242-notatime.log.gz.tmp",
                            "app-4242-2025-10-30T17-54-20.000.tmp"})
    std::ofstream(logs / other) << "other";
  now_ = kT0 + 20 * kSec;
  {
    RotatingFile f(o);
    ASSERT_FALSE(f.TryWrite("abc\n"));
    f.WaitForMaintenance();
  }
  EXPECT_EQ(listDir(logs),
            (std::vector<std::string>{"app-4242-2025-10-30T17-54-05.000.log.gz", name(kT0 + 12 * kSec) + ".gz",
                                      "app-4242-2025-10-30T17-54-20.000.tmp", "app-4242-notatime.log.gz.tmp",
                                      "app-4242.log", "app-4243-2025-10-30T17-54-20.000.log.gz.tmp"}));
  EXPECT_EQ(readGz(logs / (name(kT0 + 12 * kSec) + ".gz")), "b12");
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
