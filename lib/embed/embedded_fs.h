// A read-only file tree compiled into the program (see embed.cmake).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "lib/support/error.h"

namespace embed {

struct EmbeddedFile {
  const char* path;  // slash-separated, relative to the tree's root
  const unsigned char* data;
  size_t size;
};

struct DirEntry {
  std::string name;
  bool is_dir = false;
};

class EmbeddedFS {
 public:
  EmbeddedFS(const EmbeddedFile* files, size_t count) : files_(files), count_(count) {}

  // The file's bytes; "open <path>: file does not exist" when absent.
  support::Expected<std::string> ReadFile(std::string_view path) const;
  // The folder's entries (files and sub-folders), in name order.
  support::Expected<std::vector<DirEntry>> ReadDir(std::string_view dir) const;

 private:
  const EmbeddedFile* files_;
  size_t count_;
};

}  // namespace embed
