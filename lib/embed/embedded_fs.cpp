// Lookups in the compiled-in file trees.
#include "lib/embed/embedded_fs.h"

#include <algorithm>

namespace embed {

// Answers file and folder lookups by scanning a flat table of full paths. Folders have no rows of
// their own: one exists only because some file's path runs through it. Reading a file therefore
// tries an exact match first, then looks for paths below the name to tell a folder from a missing
// file.
support::Expected<std::string> EmbeddedFS::ReadFile(std::string_view path) const {
  for (size_t i = 0; i < count_; ++i) {
    if (path == files_[i].path) return std::string(reinterpret_cast<const char*>(files_[i].data), files_[i].size);
  }
  for (size_t i = 0; i < count_; ++i) {
    std::string_view p = files_[i].path;
    // The slash test stops "prompts/jor" from passing as a folder because of
    // "prompts/jorv/z.yaml". The size test comes first to keep the index in range.
    if (p.size() > path.size() && p.substr(0, path.size()) == path && p[path.size()] == '/')
      return support::Error::New("read " + std::string(path) + ": is a directory");
  }
  return support::Error::New("open " + std::string(path) + ": file does not exist");
}

support::Expected<std::vector<DirEntry>> EmbeddedFS::ReadDir(std::string_view dir) const {
  std::string prefix = dir.empty() || dir == "." ? "" : std::string(dir) + "/";
  std::vector<DirEntry> entries;
  // The root counts as found even when the table is empty.
  bool found = prefix.empty();
  for (size_t i = 0; i < count_; ++i) {
    std::string_view p = files_[i].path;
    if (p == dir) return support::Error::New("read " + std::string(dir) + ": not a directory");
    if (p.substr(0, prefix.size()) != prefix) continue;
    found = true;
    std::string_view rest = p.substr(prefix.size());
    size_t slash = rest.find('/');
    // With "sub/c.yaml" left after the prefix, the entry is "sub" and a folder; "a.yaml" has no
    // slash and is taken whole.
    DirEntry e{std::string(rest.substr(0, slash)), slash != std::string_view::npos};
    // A folder turns up once for each file below it but is listed once.
    if (std::none_of(entries.begin(), entries.end(), [&](const DirEntry& x) { return x.name == e.name; }))
      entries.push_back(std::move(e));
  }
  if (!found) return support::Error::New("open " + std::string(dir) + ": file does not exist");
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

}  // namespace embed
