// A size-rotated log file with gzip-compressed, count- and age-limited
// backups, used as the logger's sink when logging to a file.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "lib/logging/logging.h"
#include "lib/support/error.h"

namespace logging {

struct RotatingFileOptions {
  std::string path;
  int64_t max_size_bytes = 100LL * 1024 * 1024;
  int max_backups = 10;
  int max_age_days = 30;
  bool compress = true;
  // Unix time in nanoseconds; names backups and judges their age.
  Clock clock;
  // Test hook: called on the maintenance thread each time a block of a
  // backup has gone to the compressor, with the name of the file being
  // written (the temporary one).
  std::function<void(const std::string& partial)> on_compress_progress;
};

// Why a file found at a log path is not used, in the form of a failed open
// ("open PATH: REASON"), or no error: a symbolic link ("too many levels of
// symbolic links"), when `regular_only` anything but a regular file ("not a
// regular file"), a file that belongs to another user than the process's
// effective one ("file is owned by another user") and a file with more than
// one name, a hard link ("file has more than one link"). `st` is the file's
// lstat or, for an opened file, its fstat.
support::Error RefuseLogFile(std::string_view path, const struct stat& st, bool regular_only);

// Opens the log file at `path` for reading, as the diagnostics tool does:
// never through a symbolic link, never blocking on a special file, and only
// a regular file of the process's user with one link (the refusals of
// RefuseLogFile, `regular_only`).
// Returns the descriptor (close-on-exec, blocking reads), or the failure as
// "open PATH: REASON".
support::Expected<int> OpenLogForReading(const std::string& path);

// Opens lazily on the first write (creating the folder and the file, mode
// 0600, never following a symbolic link, never waiting on a special file)
// and appends to an existing file. A log path holding anything but a plain
// file of the process's user is refused (RefuseLogFile, `regular_only`):
// the write fails, and so does every later one until the path holds a
// usable file or none.
// A write that would pass the size limit first moves the file to a backup
// named <base>-<UTC time>.<ext> and starts a new one; old backups are then
// compressed and pruned on a background thread. A backup is compressed into
// <backup>.gz.tmp (a name that the backup listing never takes for a
// backup), renamed to <backup>.gz once it is whole and on disk, and only
// then removed: a process that ends during the compression leaves the
// backup and no .gz under a backup's name. StopMaintenance (and the
// destructor) abandons a compression under way and removes its temporary
// file. Temporary files of this log's backups found by a maintenance pass
// are left-overs of an ended run and are removed.
class RotatingFile : public Sink {
 public:
  explicit RotatingFile(RotatingFileOptions options);
  ~RotatingFile() override;
  RotatingFile(const RotatingFile&) = delete;
  RotatingFile& operator=(const RotatingFile&) = delete;

  void Write(std::string_view line) override;
  support::Error TryWrite(std::string_view line) override;

  // Blocks until pending compression and pruning are done (tests).
  void WaitForMaintenance();

  // Ends the maintenance for good, before the process ends: a compression
  // under way is abandoned (its temporary file removed, the backup kept
  // whole) and none starts later. Returns once the maintenance thread has
  // ended; writes go on.
  void StopMaintenance();

  // "<base>-2025-10-30T17-54-04.000<ext>" for the given time.
  static std::string BackupName(std::string_view path, int64_t unix_nanos);

 private:
  support::Error openExistingOrNew(size_t writeLen);
  support::Error openNew();
  support::Error rotate();
  void maintain();
  void maintenanceLoop();
  int64_t now() const;

  RotatingFileOptions opts_;
  std::mutex mu_;
  int fd_ = -1;
  int64_t size_ = 0;

  std::mutex millMu_;
  std::condition_variable millCv_;
  bool millRequested_ = false;
  bool millRunning_ = false;
  // Set under millMu_; also read without it between two blocks of a
  // compression.
  std::atomic<bool> stopping_{false};
  std::thread mill_;
};

}  // namespace logging
