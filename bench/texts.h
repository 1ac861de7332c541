// Texts the benchmarks generate: items joined between a head and a tail, and
// the YAML texts whose reading they measure. Only the standard library, so
// that the in-process benchmarks take it without the end-to-end harness.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace bench {

using ItemPrinter = void (*)(char* buf, size_t size, int i);

// `head`, then items joined by `sep`, then `tail`: `count` items, or as many
// as keep the text within `bytes`. An item is `item`, or without one, what
// `printer` prints for its index.
struct Text {
  const char* head = "";
  const char* item = nullptr;
  const char* tail = "";
  size_t bytes = SIZE_MAX;
  ItemPrinter printer = nullptr;
  const char* sep = ",";
  int count = INT32_MAX;

  bool has_items() const { return item || printer; }

  std::string Make() const {
    std::string text = head;
    const size_t sep_size = std::strlen(sep), tail_size = std::strlen(tail);
    if (bytes != SIZE_MAX) text.reserve(bytes);
    char buf[2048];
    for (int i = 0; i < count && has_items(); ++i) {
      const char* next = item;
      if (!next) {
        printer(buf, sizeof buf, i);
        next = buf;
      }
      // The separator is counted for the first item too: the rows keep the
      // sizes of their earlier figures.
      const size_t size = std::strlen(next);
      if (text.size() + size + sep_size + tail_size > bytes) break;
      if (i) text += sep;
      text.append(next, size);
    }
    return text + tail;
  }
};

// YAML texts read by the server's tools and by the reader alone.

// `x: [{},{},...]`: `n` empty mappings in a flow list, 3 bytes each.
constexpr Text FlowEmpties(int n) { return {.head = "x: [", .item = "{}", .tail = "]\n", .count = n}; }
// "x:\n" then "- {}" lines, up to `bytes`.
constexpr Text BlockEmpties(size_t bytes) {
  return {.head = "x:\n", .item = "- {}", .tail = "\n", .bytes = bytes, .sep = "\n"};
}

// A manifest of five members, as a YAML reply of the extensions lists it.
inline void YAMLManifestItem(char* buf, size_t size, int i) {
  std::snprintf(buf, size,
                "- id: 6a1f%04x-3b2c-4d5e-8f90-a1b2c3d4%04x\n  name: Extension %d\n  version: 1.0.%d\n"
                "  publisher: Tolvern Labs\n  public: true",
                i & 0xffff, (i * 31) & 0xffff, i, i);
}
constexpr Text YAMLManifests(int n) {
  return {.head = "manifests:\n", .tail = "\n", .printer = YAMLManifestItem, .sep = "\n", .count = n};
}

// An ordinary workflow: triggers, then a mapping of `jobs` jobs, each with
// runs-on and two steps.
inline void WorkflowJob(char* buf, size_t size, int i) {
  std::snprintf(buf, size,
                "  job_%d:\n    runs-on: linux\n    steps:\n      - uses: actions/checkout\n"
                "      - name: Test %d\n        run: make test SHARD=%d",
                i, i, i);
}
constexpr Text PushWorkflow(int jobs) {
  return {.head = "on:\n  push:\njobs:\n", .tail = "\n", .printer = WorkflowJob, .sep = "\n", .count = jobs};
}
constexpr Text PullRequestWorkflow(int jobs) {
  return {.head = "on: {pull_request: {}}\njobs:\n", .tail = "\n", .printer = WorkflowJob, .sep = "\n", .count = jobs};
}

}  // namespace bench
