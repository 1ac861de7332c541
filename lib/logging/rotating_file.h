// A size-rotated log file with gzip-compressed, count- and age-limited
// backups, used as the logger's sink when logging to a file.
#pragma once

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
};

// Opens lazily on the first write (creating the folder and the file, mode
// 0600, never following a symbolic link) and appends to an existing file.
// A write that would pass the size limit first moves the file to a backup
// named <base>-<UTC time>.<ext> and starts a new one; old backups are then
// compressed and pruned on a background thread.
class RotatingFile : public Sink {
 public:
  explicit RotatingFile(RotatingFileOptions options);
  ~RotatingFile() override;
  RotatingFile(const RotatingFile&) = delete;
  RotatingFile& operator=(const RotatingFile&) = delete;

  void Write(std::string_view line) override;
  support::Error TryWrite(std::string_view line) override;

  // Blocks until pending compression and pruning are done (tests, shutdown).
  void WaitForMaintenance();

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
  bool stopping_ = false;
  std::thread mill_;
};

}  // namespace logging
