// The rotating log file: lazy open, size-triggered rotation, background
// gzip compression and pruning of backups.
#include "lib/logging/rotating_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <vector>

namespace logging {

namespace {

constexpr std::string_view kGzSuffix = ".gz";
// Ends the name of a compressed backup while it is being written. The
// backup listing takes a name for a backup only when the text between the
// log's prefix and its extension (or extension and ".gz") is exactly a
// time, so no name ending in this is ever taken for one.
constexpr std::string_view kTmpSuffix = ".tmp";
constexpr int64_t kNanosPerSecond = 1000000000;

std::string dirOf(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string fileOf(std::string_view path) {
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// filepath.Ext of a file name.
std::string extOf(std::string_view name) {
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot));
}

// "2006-01-02T15-04-05.000" in UTC.
std::string formatStamp(int64_t unix_nanos) {
  int64_t secs = unix_nanos / kNanosPerSecond;
  int64_t frac = unix_nanos % kNanosPerSecond;
  if (frac < 0) {
    frac += kNanosPerSecond;
    --secs;
  }
  time_t t = static_cast<time_t>(secs);
  struct tm tm {};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d-%02d-%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(frac / 1000000));
  return buf;
}

// Inverse of formatStamp; false when the text is not such a time.
bool parseStamp(std::string_view s, int64_t* unix_nanos) {
  if (s.size() != 23) return false;
  int y, mo, d, h, mi, se, ms;
  char tail;
  std::string str(s);
  if (std::sscanf(str.c_str(), "%4d-%2d-%2dT%2d-%2d-%2d.%3d%c", &y, &mo, &d, &h, &mi, &se, &ms, &tail) != 7)
    return false;
  if (formatStamp(0).size() != s.size()) return false;
  struct tm tm {};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = se;
  time_t t = timegm(&tm);
  *unix_nanos = static_cast<int64_t>(t) * kNanosPerSecond + static_cast<int64_t>(ms) * 1000000;
  // Refuse texts that only look like times (month 13 and the like).
  return formatStamp(*unix_nanos) == s;
}

bool writeAll(int fd, std::string_view data, int* err) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      *err = errno;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

support::Error mkdirAll(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return support::Error::New(support::PathErrorText("mkdir", dir, ENOTDIR));
  }
  std::string parent = dirOf(dir);
  if (parent != dir && parent != "." && parent != "/") {
    if (auto err = mkdirAll(parent)) return err;
  }
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return support::Error::New(support::PathErrorText("mkdir", dir, errno));
  return {};
}

// Opens `path` with `flags` as a log file of this process: never through a
// symbolic link, never waiting on a special file (a named pipe opened for
// writing waits for a reader), and kept only when RefuseLogFile takes it
// as a plain file. The descriptor blocks again once kept. A failure of the
// open itself is "open PATH: REASON" and sets *open_failed.
support::Expected<int> openPlainLog(const std::string& path, int flags, bool* open_failed = nullptr) {
  int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (open_failed) *open_failed = true;
    return support::Error::New(support::PathErrorText("open", path, errno));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return support::Error::New(support::PathErrorText("open", path, e));
  }
  if (auto err = RefuseLogFile(path, st, true)) {
    ::close(fd);
    return err;
  }
  int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    int e = errno;
    ::close(fd);
    return support::Error::New(support::PathErrorText("open", path, e));
  }
  return fd;
}

// Writes src gzip-compressed to dst, then removes src. The compressed text
// goes to a temporary file beside dst (dst + kTmpSuffix), which becomes dst
// by a rename only once it is whole and synced: dst never holds a part, and
// src is kept until dst is there. A failure, or `stop` seen set between two
// blocks, removes the temporary file.
support::Error compressFile(const std::string& src, const std::string& dst, const std::atomic<bool>& stop,
                            const std::function<void(const std::string&)>& progress) {
  const std::string tmp = dst + std::string(kTmpSuffix);
  // The backup's name may have been given to something else meanwhile.
  auto opened = openPlainLog(src, O_RDONLY);
  if (!opened.ok()) return support::Error::New("failed to open log file: " + opened.error().Text());
  int in = *opened;
  // A left-over of an ended run goes first; a file that cannot be removed
  // (another user's, in a shared folder) is never written through.
  (void)::unlink(tmp.c_str());
  int out = ::open(tmp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    int e = errno;
    ::close(in);
    return support::Error::New("failed to open compressed log file: " + support::PathErrorText("open", tmp, e));
  }
  auto fail = [&](const std::string& text) {
    ::close(out);
    ::unlink(tmp.c_str());
    return support::Error::New(text);
  };
  // The compressor gets a descriptor of its own, so that `out` stays open
  // for the sync after the compressor has written its last bytes.
  int gzfd = ::fcntl(out, F_DUPFD_CLOEXEC, 0);
  gzFile gz = gzfd < 0 ? nullptr : gzdopen(gzfd, "wb");
  if (!gz) {
    if (gzfd >= 0) ::close(gzfd);
    ::close(in);
    return fail("failed to start compression of " + src);
  }
  std::vector<char> buf(64 * 1024);
  bool ok = true;
  bool stopped = false;
  for (;;) {
    if (stop.load()) {
      stopped = true;
      break;
    }
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    if (gzwrite(gz, buf.data(), static_cast<unsigned>(n)) != n) {
      ok = false;
      break;
    }
    if (progress) progress(tmp);
  }
  ::close(in);
  if (gzclose(gz) != Z_OK) ok = false;  // also closes gzfd
  if (stopped) return fail("compression of log file " + src + " abandoned");
  if (!ok) return fail("failed to compress log file " + src);
  if (::fsync(out) != 0) {
    return fail("failed to compress log file " + src + ": " + support::PathErrorText("sync", tmp, errno));
  }
  if (::close(out) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return support::Error::New("failed to compress log file " + src + ": " + support::PathErrorText("close", tmp, e));
  }
  if (::rename(tmp.c_str(), dst.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return support::Error::New("can't rename compressed log file: rename " + tmp + " " + dst + ": " +
                               support::ErrnoText(e));
  }
  if (::unlink(src.c_str()) != 0) return support::Error::New(support::PathErrorText("remove", src, errno));
  return {};
}

}  // namespace

support::Error RefuseLogFile(std::string_view path, const struct stat& st, bool regular_only) {
  auto refuse = [&](const std::string& reason) {
    return support::Error::New("open " + std::string(path) + ": " + reason);
  };
  if (S_ISLNK(st.st_mode)) return refuse(support::ErrnoText(ELOOP));
  if (regular_only && !S_ISREG(st.st_mode)) return refuse("not a regular file");
  if (st.st_uid != ::geteuid()) return refuse("file is owned by another user");
  // Another name for the same file: someone else's file, or one they read.
  if (st.st_nlink > 1) return refuse("file has more than one link");
  return {};
}

support::Expected<int> OpenLogForReading(const std::string& path) { return openPlainLog(path, O_RDONLY); }

RotatingFile::RotatingFile(RotatingFileOptions options) : opts_(std::move(options)) {}

RotatingFile::~RotatingFile() {
  StopMaintenance();
  if (fd_ >= 0) ::close(fd_);
}

void RotatingFile::StopMaintenance() {
  std::thread mill;
  {
    std::lock_guard<std::mutex> lock(millMu_);
    stopping_ = true;
    mill = std::move(mill_);
  }
  millCv_.notify_all();
  if (mill.joinable()) mill.join();
}

int64_t RotatingFile::now() const {
  if (opts_.clock) return opts_.clock();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string RotatingFile::BackupName(std::string_view path, int64_t unix_nanos) {
  std::string dir = dirOf(path);
  std::string name = fileOf(path);
  std::string ext = extOf(name);
  std::string prefix = name.substr(0, name.size() - ext.size());
  std::string file = prefix + "-" + formatStamp(unix_nanos) + ext;
  return path.find('/') == std::string_view::npos ? file : (dir == "/" ? "/" : dir + "/") + file;
}

void RotatingFile::Write(std::string_view line) { (void)TryWrite(line); }

support::Error RotatingFile::TryWrite(std::string_view line) {
  std::lock_guard<std::mutex> lock(mu_);
  auto len = static_cast<int64_t>(line.size());
  if (len > opts_.max_size_bytes) {
    return support::Error::New("write length " + std::to_string(len) + " exceeds maximum file size " +
                               std::to_string(opts_.max_size_bytes));
  }
  if (fd_ < 0) {
    if (auto err = openExistingOrNew(line.size())) return err;
  }
  if (size_ + len > opts_.max_size_bytes) {
    if (auto err = rotate()) return err;
  }
  int e = 0;
  if (!writeAll(fd_, line, &e)) return support::Error::New(support::PathErrorText("write", opts_.path, e));
  size_ += len;
  return {};
}

support::Error RotatingFile::openExistingOrNew(size_t writeLen) {
  maintain();
  struct stat st {};
  if (::lstat(opts_.path.c_str(), &st) != 0) {
    if (errno == ENOENT) return openNew();
    return support::Error::New("error getting log file info: " + support::PathErrorText("stat", opts_.path, errno));
  }
  // Never write through a link, into a file that someone else may have put
  // there or into anything but a plain file (nor move such a file aside).
  if (auto err = RefuseLogFile(opts_.path, st, true)) return err;
  if (st.st_size + static_cast<int64_t>(writeLen) >= opts_.max_size_bytes) return rotate();
  // The file opened may not be the one looked at.
  bool openFailed = false;
  auto fd = openPlainLog(opts_.path, O_WRONLY | O_APPEND, &openFailed);
  if (!fd.ok()) {
    if (!openFailed) return fd.error();
    // What took the file's place is refused as above; an unreadable old
    // file of ours is moved aside for a new one.
    if (::lstat(opts_.path.c_str(), &st) == 0) {
      if (auto err = RefuseLogFile(opts_.path, st, true)) return err;
    }
    return openNew();
  }
  fd_ = *fd;
  size_ = st.st_size;
  return {};
}

support::Error RotatingFile::openNew() {
  if (auto err = mkdirAll(dirOf(opts_.path))) {
    return support::Error::New("can't make directories for new logfile: " + err.Text());
  }
  struct stat st {};
  if (::lstat(opts_.path.c_str(), &st) == 0) {
    std::string backup = BackupName(opts_.path, now());
    if (::rename(opts_.path.c_str(), backup.c_str()) != 0) {
      return support::Error::New("can't rename log file: rename " + opts_.path + " " + backup + ": " +
                                 support::ErrnoText(errno));
    }
  }
  // Appending also to a new file: a line another writer adds meanwhile is
  // never overwritten, and a file that appeared since the rename is kept,
  // unless it is one that is refused.
  bool openFailed = false;
  auto fd = openPlainLog(opts_.path, O_CREAT | O_WRONLY | O_APPEND, &openFailed);
  if (!fd.ok()) return openFailed ? support::Error::New("can't open new logfile: " + fd.error().Text()) : fd.error();
  fd_ = *fd;
  struct stat opened {};
  size_ = ::fstat(fd_, &opened) == 0 ? opened.st_size : 0;
  return {};
}

support::Error RotatingFile::rotate() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (auto err = openNew()) return err;
  maintain();
  return {};
}

void RotatingFile::maintain() {
  std::lock_guard<std::mutex> lock(millMu_);
  if (stopping_) return;
  millRequested_ = true;
  if (!mill_.joinable()) mill_ = std::thread([this] { maintenanceLoop(); });
  millCv_.notify_all();
}

void RotatingFile::WaitForMaintenance() {
  std::unique_lock<std::mutex> lock(millMu_);
  millCv_.wait(lock, [this] { return (!millRequested_ && !millRunning_) || stopping_; });
}

void RotatingFile::maintenanceLoop() {
  struct Backup {
    std::string name;
    int64_t stamp;
  };
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(millMu_);
      millCv_.wait(lock, [this] { return millRequested_ || stopping_; });
      if (stopping_) return;
      millRequested_ = false;
      millRunning_ = true;
    }
    std::string dir = dirOf(opts_.path);
    std::string name = fileOf(opts_.path);
    std::string ext = extOf(name);
    std::string prefix = name.substr(0, name.size() - ext.size()) + "-";
    std::vector<Backup> files;
    std::vector<std::string> leftOvers;  // temporary files of ended compressions
    if (DIR* d = ::opendir(dir.c_str())) {
      while (struct dirent* ent = ::readdir(d)) {
        std::string fn = ent->d_name;
        struct stat st {};
        if (::lstat((dir + "/" + fn).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (fn.size() < prefix.size() || fn.compare(0, prefix.size(), prefix) != 0) continue;
        std::string rest = fn.substr(prefix.size());
        std::string stampText;
        std::string gzExt = ext + std::string(kGzSuffix);
        std::string tmpExt = gzExt + std::string(kTmpSuffix);
        if (rest.size() > tmpExt.size() && rest.compare(rest.size() - tmpExt.size(), tmpExt.size(), tmpExt) == 0) {
          // Only this thread writes them, and it is here: none is in use.
          int64_t stamp;
          if (parseStamp(rest.substr(0, rest.size() - tmpExt.size()), &stamp)) leftOvers.push_back(fn);
          continue;
        }
        if (rest.size() > gzExt.size() && rest.compare(rest.size() - gzExt.size(), gzExt.size(), gzExt) == 0) {
          stampText = rest.substr(0, rest.size() - gzExt.size());
        } else if (rest.size() > ext.size() && rest.compare(rest.size() - ext.size(), ext.size(), ext) == 0) {
          stampText = rest.substr(0, rest.size() - ext.size());
        } else {
          continue;
        }
        int64_t stamp;
        if (parseStamp(stampText, &stamp)) files.push_back({fn, stamp});
      }
      ::closedir(d);
    }
    for (const auto& fn : leftOvers) ::unlink((dir + "/" + fn).c_str());
    std::sort(files.begin(), files.end(), [](const Backup& a, const Backup& b) { return a.stamp > b.stamp; });

    std::vector<Backup> remove;
    if (opts_.max_backups > 0 && static_cast<size_t>(opts_.max_backups) < files.size()) {
      // A backup and its compressed form count once.
      std::vector<std::string> preserved;
      std::vector<Backup> remaining;
      for (const auto& f : files) {
        std::string base = f.name;
        if (base.size() > kGzSuffix.size() && base.compare(base.size() - kGzSuffix.size(), kGzSuffix.size(), kGzSuffix) == 0)
          base.resize(base.size() - kGzSuffix.size());
        if (std::find(preserved.begin(), preserved.end(), base) == preserved.end()) preserved.push_back(base);
        (preserved.size() > static_cast<size_t>(opts_.max_backups) ? remove : remaining).push_back(f);
      }
      files = std::move(remaining);
    }
    if (opts_.max_age_days > 0) {
      int64_t cutoff = now() - static_cast<int64_t>(opts_.max_age_days) * 24 * 3600 * kNanosPerSecond;
      std::vector<Backup> remaining;
      for (const auto& f : files) (f.stamp < cutoff ? remove : remaining).push_back(f);
      files = std::move(remaining);
    }
    for (const auto& f : remove) ::unlink((dir + "/" + f.name).c_str());
    if (opts_.compress) {
      for (const auto& f : files) {
        if (stopping_) break;
        if (f.name.size() > kGzSuffix.size() &&
            f.name.compare(f.name.size() - kGzSuffix.size(), kGzSuffix.size(), kGzSuffix) == 0)
          continue;
        std::string src = dir + "/" + f.name;
        // A backup that cannot be compressed stays as it is; the next
        // rotation tries again.
        (void)compressFile(src, src + std::string(kGzSuffix), stopping_, opts_.on_compress_progress);
      }
    }
    {
      std::lock_guard<std::mutex> lock(millMu_);
      millRunning_ = false;
    }
    millCv_.notify_all();
  }
}

}  // namespace logging
