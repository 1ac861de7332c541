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

// Texts whose long flow list `[e,e,...]` (as many items as keep the text
// within `bytes`) comes after something a first look at the text may take
// for the start of a block scalar or of a quoted one, and so pass over.
// Each is a mapping that declares a push trigger.
inline constexpr const char* kAfterRunBlock =  // `run: |`, the list indented below it
    "on:\n  push:\njobs:\n  build:\n    steps:\n      - run: |\n          make all\n        with:\n          - [";
inline constexpr const char* kAfterGreater = "on:\n  push:\njobs:\n  - - a > b\n    - [";  // ` > ` in a plain scalar
inline constexpr const char* kAfterQuote = "on:\n  push:\njobs:\n  - it 's\n  - [";      // a lone quote in one
constexpr Text FlowListAfter(const char* head, size_t bytes) {
  return {.head = head, .item = "e", .tail = "]\n", .bytes = bytes};
}

// `x: ` then `n` flow lists opened and never closed.
constexpr Text OpenBrackets(int n) {
  return {.head = "on:\n  push:\nx: ", .item = "[", .tail = "\n", .sep = "", .count = n};
}

// One plain scalar `echo [ b b ... ]` that fills the text up to `bytes`,
// after `head`: in a step of a workflow that passes the schema, or as the
// name of an extension manifest.
inline constexpr const char* kPlainInStep =
    "apiVersion: automation.tolvern.io/v1alpha1\nkind: Workflow\nname: Echo\non:\n  push:\njobs:\n  build:\n"
    "    runs-on: linux\n    steps:\n      - uses: shell\n        run: echo [ ";
inline constexpr const char* kPlainInManifest = "manifests:\n- name: echo [ ";
constexpr Text PlainBrackets(const char* head, size_t bytes) {
  return {.head = head, .item = "b", .tail = " ]\n", .bytes = bytes, .sep = " "};
}

// A workflow as a large repository has it, which passes the schema: its
// triggers and environment, then jobs, each with its runner, environment
// and four steps (check out, set up, a multi-line build script, upload),
// as many as keep it within `bytes`. In the aliased one the first job
// anchors its runner and check-out step and every later job names them.
inline void workflowJob(char* buf, size_t size, int i, const char* runner, const char* checkout) {
  std::snprintf(buf, size,
                "  build_%d:\n"
                "    runs-on: %s\n"
                "    timeout-minutes: 30\n"
                "    env:\n"
                "      SHARD: \"%d\"\n"
                "      CACHE_KEY: deps-%d-v2\n"
                "    steps:\n"
                "      %s\n"
                "      - name: Set up toolchain\n"
                "        uses: actions/setup-cpp@v2\n"
                "        with:\n"
                "          compiler: gcc-12\n"
                "          cache: true\n"
                "      - name: Build shard %d\n"
                "        uses: shell\n"
                "        run: |\n"
                "          cmake -S . -B build -G Ninja -DSHARD=%d\n"
                "          ninja -C build -j4 all\n"
                "          ./build/bin/check --shard %d --report out/report-%d.xml\n"
                "      - name: Upload results\n"
                "        uses: actions/upload-artifact@v4\n"
                "        if: always()\n"
                "        with:\n"
                "          name: report-%d\n"
                "          path: out/report-%d.xml",
                i, runner, i, i % 97, checkout, i, i, i, i, i, i);
}
inline constexpr const char* kCheckout = "- name: Check out\n        uses: actions/checkout@v4";
inline void OrdinaryJob(char* buf, size_t size, int i) { workflowJob(buf, size, i, "linux-x64", kCheckout); }
inline void AliasedJob(char* buf, size_t size, int i) {
  if (i == 0) {
    workflowJob(buf, size, i, "&runner linux-x64", "- &checkout\n        name: Check out\n        uses: actions/checkout@v4");
  } else {
    workflowJob(buf, size, i, "*runner", "- *checkout");
  }
}
inline constexpr const char* kWorkflowHead =
    "apiVersion: automation.tolvern.io/v1alpha1\nkind: Workflow\nname: Build and test\non:\n  push:\n"
    "    branches: [main, \"release/**\"]\n  pull_request:\n    types: [opened, synchronize]\nenv:\n  CI: true\n"
    "jobs:\n";
constexpr Text OrdinaryWorkflow(size_t bytes, bool aliased = false) {
  return {.head = kWorkflowHead, .tail = "\n", .bytes = bytes, .printer = aliased ? AliasedJob : OrdinaryJob,
          .sep = "\n"};
}

// Block text lines after two spaces of indentation: 40 NEL or 40 U+2028,
// which YAML 1.1 reads as line breaks and 1.2 as text, and ASCII letters as
// many bytes as the NEL line.
#define TOLVERN_BENCH_X4(s) s s s s
#define TOLVERN_BENCH_X10(s) s s s s s s s s s s
inline constexpr const char* kNelLine = "  " TOLVERN_BENCH_X4(TOLVERN_BENCH_X10("\xC2\x85"));
inline constexpr const char* kLineSeparatorLine = "  " TOLVERN_BENCH_X4(TOLVERN_BENCH_X10("\xE2\x80\xA8"));
inline constexpr const char* kLettersLine = "  " TOLVERN_BENCH_X10("aaaaaaaa");
#undef TOLVERN_BENCH_X10
#undef TOLVERN_BENCH_X4
// `a: |` then such lines up to `bytes`, each ended by `end` ("\r", a lone
// carriage return, or "\n").
constexpr Text BlockLines(const char* line, const char* end, size_t bytes) {
  return {.head = end[0] == '\r' ? "a: |\r" : "a: |\n", .item = line, .tail = end, .bytes = bytes, .sep = end};
}

// Directives, one a line, up to `bytes`, then a small document: `%TAG`
// directives each of a handle of its own or all of one handle, or reserved
// ones (`item`); and 24,000 `%TAG` directives (about 1 MB), then a list of
// `- !!str v` up to `bytes`.
inline constexpr int kDirectivesBeforeTags = 24000;
inline void TagDirective(char* buf, size_t size, int i) {
  std::snprintf(buf, size, "%%TAG !t%d! tag:example.com,2000:%d/", i, i);
}
inline void OneHandleDirective(char* buf, size_t size, int i) {
  std::snprintf(buf, size, "%%TAG !a! tag:example.com,2000:%d/", i);
}
inline void DirectivesThenTags(char* buf, size_t size, int i) {
  if (i < kDirectivesBeforeTags) return TagDirective(buf, size, i);
  std::snprintf(buf, size, "%s", i == kDirectivesBeforeTags ? "---" : "- !!str v");
}
constexpr Text Directives(ItemPrinter printer, size_t bytes, const char* item = nullptr) {
  return {.item = item, .tail = "\n---\non:\n  push:\n", .bytes = bytes, .printer = printer, .sep = "\n"};
}
constexpr Text DirectivesThenTagged(size_t bytes) {
  return {.tail = "\n", .bytes = bytes, .printer = DirectivesThenTags, .sep = "\n"};
}

// Ordinary YAML replies of the extensions, as many manifests as fit in
// `bytes`.
constexpr Text YAMLManifestsWithin(size_t bytes) {
  return {.head = "manifests:\n", .tail = "\n", .bytes = bytes, .printer = YAMLManifestItem, .sep = "\n"};
}

}  // namespace bench
