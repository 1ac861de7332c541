// The heap json::ParseYAML really takes against what its memory accounting
// charges (built and run by bench/yaml_memory.sh; not a test).
//
// malloc and the other allocation functions of the C library are replaced
// to count the live heap bytes (malloc_usable_size: what the allocator
// hands out), so that libyaml's own buffers are counted with the C++ heap
// that operator new takes from them. Per YAML text of the table: its size,
// the peak of live bytes above the start while ParseYAML reads it with no
// limit (the value it returns included), and its charge: the smallest
// max_memory with which it is still read (a binary search, some 30
// readings); for a text that is no valid document, the smallest with which
// the reading still gets to its own error rather than the memory's. The
// accounting must cover what the reading allocates: a charge below the
// peak fails the run, and so does a charge that has the server refuse a
// row it must read. Each row runs in a process of its own, JOBS at once
// (default: as many as there are cores).
// Usage: yaml_memory [--list] [ROW ...]   (rows whose name holds any ROW)
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bench/texts.h"
#include "lib/json/yaml.h"

// glibc's allocator under the names it keeps for a replacement to call.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void* __libc_valloc(size_t size);
void* __libc_pvalloc(size_t size);
void __libc_free(void* p);
}

namespace {

// One reading at a time per process: plain counters do.
size_t live = 0, peak = 0;

void* counted(void* p) {
  if (p) {
    live += malloc_usable_size(p);
    peak = std::max(peak, live);
  }
  return p;
}

}  // namespace

extern "C" {
void* malloc(size_t size) noexcept { return counted(__libc_malloc(size)); }
void* calloc(size_t count, size_t size) noexcept { return counted(__libc_calloc(count, size)); }
void* realloc(void* p, size_t size) noexcept {
  const size_t before = p ? malloc_usable_size(p) : 0;
  void* q = __libc_realloc(p, size);
  if (!q && size) return nullptr;  // failed: p is as it was
  const size_t after = q ? malloc_usable_size(q) : 0;
  if (q != p) peak = std::max(peak, live + after);  // a moved block is copied while both are there
  live = live - before + after;
  peak = std::max(peak, live);
  return q;
}
void* reallocarray(void* p, size_t count, size_t size) noexcept {
  size_t bytes;
  if (__builtin_mul_overflow(count, size, &bytes)) {
    errno = ENOMEM;
    return nullptr;
  }
  return realloc(p, bytes);
}
void free(void* p) noexcept {
  if (!p) return;
  live -= malloc_usable_size(p);
  __libc_free(p);
}
void* memalign(size_t alignment, size_t size) noexcept { return counted(__libc_memalign(alignment, size)); }
void* aligned_alloc(size_t alignment, size_t size) noexcept { return counted(__libc_memalign(alignment, size)); }
int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
  if (!alignment || alignment % sizeof(void*) || (alignment & (alignment - 1))) return EINVAL;
  void* p = counted(__libc_memalign(alignment, size));
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}
void* valloc(size_t size) noexcept { return counted(__libc_valloc(size)); }
void* pvalloc(size_t size) noexcept { return counted(__libc_pvalloc(size)); }
}

namespace {

constexpr double kMB = 1e6;
constexpr size_t k1 = 1000000, k2 = 2000000, k4 = 4000000;

void flowKey(char* buf, size_t size, int i) { std::snprintf(buf, size, "k%d: 0", i); }
void anchor(char* buf, size_t size, int i) { std::snprintf(buf, size, "- &a%d 0", i); }
void explicitKey(char* buf, size_t size, int i) { std::snprintf(buf, size, "? k%d\n: 0", i); }

// With `fails`, the text is no valid document and its reading must end in
// an error other than the memory's; with `server_reads`, the server's
// readers must read it.
struct Row {
  const char* name;
  bench::Text text;
  bool fails = false;
  bool server_reads = false;
};

const std::vector<Row> kRows = {
    {"flow-empties-6mb", bench::FlowEmpties(2000000)},
    {"block-empties-12mb", bench::BlockEmpties(12000000)},
    {"zero-lines-4mb", {.item = "- 0", .tail = "\n", .bytes = k4, .sep = "\n"}},
    {"manifests-15500", bench::YAMLManifests(15500)},
    {"manifests-40000", bench::YAMLManifests(40000)},
    {"workflow-100-jobs", bench::PushWorkflow(100)},
    {"workflow-10000-jobs", bench::PushWorkflow(10000)},
    {"flow-zeros-1mb", {.head = "[", .item = "0", .tail = "]\n", .bytes = k1}},
    {"flow-mappings-1mb", {.head = "[", .item = "{a: 0}", .tail = "]\n", .bytes = k1, .sep = ", "}},
    {"flow-mapping-1mb", {.head = "{", .tail = "}\n", .bytes = k1, .printer = flowKey, .sep = ", "}},
    {"block-flow-zeros-1mb", {.head = "- [", .item = "0", .tail = "]\n", .bytes = k1}},
    {"anchors-1mb", {.tail = "\n", .bytes = k1, .printer = anchor, .sep = "\n"}},
    {"plain-scalar-4mb", {.head = "x: ", .item = "a", .tail = "\n", .bytes = k4, .sep = ""}},
    {"block-scalar-4mb",
     {.head = "x: |\n",
      .item = "  aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
      .tail = "\n",
      .bytes = k4,
      .sep = "\n"}},
    {"block-scalar-json-2mb",
     {.head = "x: |\n",
      .item = R"(  {"id": 1, "tags": ["a", "b"], "spec": {"on": [1, 2, {"k": "v"}]}})",
      .tail = "\n",
      .bytes = k2,
      .sep = "\n"}},
    {"quoted-flow-text-2mb", {.head = "x: \"", .item = "[{a: 0}, {b: [1, 2]}]", .tail = "\"\n", .bytes = k2, .sep = ", "}},
    {"explicit-keys-1mb", {.tail = "\n", .bytes = k1, .printer = explicitKey, .sep = "\n"}},
    {"nested-lists-1mb", {.item = "- - - 0", .tail = "\n", .bytes = k1, .sep = "\n"}},
    // Flow lists after what a first look may take for a block or quoted
    // scalar's start, lists opened and never closed, and a plain scalar
    // full of flow indicators.
    {"flow-after-run-block-1mb", bench::FlowListAfter(bench::kAfterRunBlock, k1)},
    {"flow-after-greater-1mb", bench::FlowListAfter(bench::kAfterGreater, k1)},
    {"flow-after-quote-1mb", bench::FlowListAfter(bench::kAfterQuote, k1)},
    {.name = "open-brackets-1m", .text = bench::OpenBrackets(1000000), .fails = true},
    {.name = "plain-brackets-800kb", .text = bench::PlainBrackets(bench::kPlainInStep, 800000), .server_reads = true},
    // Block texts dense with the breaks of YAML 1.1 that the reader hands
    // libyaml as stand-ins, and lone carriage returns it hands over as line
    // feeds.
    {.name = "nel-lone-cr-4mb", .text = bench::BlockLines(bench::kNelLine, "\r", k4), .server_reads = true},
    {.name = "u2028-lone-cr-4mb", .text = bench::BlockLines(bench::kLineSeparatorLine, "\r", k4), .server_reads = true},
    {.name = "nel-line-feeds-4mb", .text = bench::BlockLines(bench::kNelLine, "\n", k4), .server_reads = true},
    {.name = "ascii-lone-cr-4mb", .text = bench::BlockLines(bench::kLettersLine, "\r", k4), .server_reads = true},
};

// What a row's process sends back.
struct Result {
  size_t bytes = 0, peak = 0, charge = 0;
  double ms = 0;
  char error[160] = "";   // a reading that ended otherwise than it should
  char ending[160] = "";  // the error a row that fails gets
};

// How reading `text` within `limit` (0: any) ends: nothing when it is
// read, kStopped (no error's text) when the limit stops it, else its error.
constexpr const char* kStopped = "";
std::optional<std::string> ending(const std::string& text, size_t limit) {
  auto value = json::ParseYAML(text, {.max_memory = limit});
  if (value.ok()) return std::nullopt;
  if (value.error().As<json::MemoryLimitError>()) return kStopped;
  return value.error().Text();
}

Result measure(const Row& row) {
  Result r;
  const std::string text = row.text.Make();
  r.bytes = text.size();
  ending("a: [b, {c: d}]\n", 0);  // what the first reading sets up once
  const size_t start = live;
  peak = live;
  const auto began = std::chrono::steady_clock::now();
  const std::optional<std::string> whole = ending(text, 0);
  r.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
  r.peak = peak - start;
  if (whole) std::snprintf(row.fails ? r.ending : r.error, sizeof r.error, "%s", whole->c_str());
  if (row.fails != whole.has_value()) {
    if (!whole) std::snprintf(r.error, sizeof r.error, "read, though it is no valid document");
    return r;
  }
  // Whether the reading within `limit` ends as the one without; an ending
  // other than the limit's is noted.
  auto reads = [&](size_t limit) {
    const std::optional<std::string> e = ending(text, limit);
    if (e == whole) return true;
    if (e != kStopped) std::snprintf(r.error, sizeof r.error, "within %zu bytes: %s", limit, e ? e->c_str() : "read");
    return false;
  };
  // The smallest limit read within lies in (lo, hi].
  size_t lo = 0, hi = std::max(r.peak, size_t{1} << 20);
  while (!reads(hi)) {
    if (r.error[0] || hi > (size_t{1} << 40)) return r;
    lo = hi;
    hi *= 2;
  }
  while (hi - lo > 1) {
    const size_t mid = lo + (hi - lo) / 2;
    (reads(mid) ? hi : lo) = mid;
    if (r.error[0]) return r;
  }
  r.charge = hi;
  return r;
}

// Runs each row in a child process, at most `parallel` at once.
std::vector<Result> measureAll(const std::vector<const Row*>& rows, size_t parallel) {
  std::vector<Result> results(rows.size());
  std::vector<std::pair<pid_t, int>> running(rows.size(), {-1, -1});
  size_t next = 0, done = 0;
  auto collect = [&] {
    int status;
    const pid_t pid = wait(&status);
    for (size_t i = 0; i < rows.size(); ++i) {
      if (running[i].first != pid) continue;
      if (read(running[i].second, &results[i], sizeof(Result)) != sizeof(Result)) {
        std::snprintf(results[i].error, sizeof results[i].error, "the row's process ended without a result");
      }
      close(running[i].second);
      running[i].first = -1;
      ++done;
    }
  };
  while (done < rows.size()) {
    if (next < rows.size() && next - done < parallel) {
      int p[2];
      if (pipe(p)) std::exit(1);
      const pid_t pid = fork();
      if (pid == 0) {
        close(p[0]);
        const Result r = measure(*rows[next]);
        _exit(write(p[1], &r, sizeof r) == sizeof r ? 0 : 1);
      }
      close(p[1]);
      running[next++] = {pid, p[0]};
    } else {
      collect();
    }
  }
  return results;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<const Row*> rows;
  for (const Row& row : kRows) {
    bool selected = argc == 1;
    for (int i = 1; i < argc; ++i) {
      if (std::strcmp(argv[i], "--list") == 0) {
        for (const Row& r : kRows) std::printf("%s\n", r.name);
        return 0;
      }
      selected = selected || std::strstr(row.name, argv[i]);
    }
    if (selected) rows.push_back(&row);
  }
  if (rows.empty()) {
    std::fprintf(stderr, "no row selected (--list shows them)\n");
    return 2;
  }
  const char* jobs = std::getenv("JOBS");
  const long parallel = jobs ? std::atol(jobs) : sysconf(_SC_NPROCESSORS_ONLN);
  const std::vector<Result> results = measureAll(rows, parallel > 0 ? static_cast<size_t>(parallel) : 1);
  std::printf("%-24s %9s %9s %9s %11s %11s %12s %9s %8s %s\n", "row", "text MB", "peak MB", "charge MB", "charge/peak",
              "peak/text", "charge-peak", "read ms", "server", "ok");
  bool all_ok = true;
  for (size_t i = 0; i < rows.size(); ++i) {
    const Result& r = results[i];
    // Whether the server's readers, within 48 MiB and three times the text,
    // read it.
    const bool within = r.charge && r.charge <= json::YAMLMemoryLimit(r.bytes);
    const bool ok = !r.error[0] && r.charge >= r.peak && (within || !rows[i]->server_reads);
    all_ok = all_ok && ok;
    // What the charge leaves over (below 0: short of the peak), in bytes.
    const long long spare = static_cast<long long>(r.charge) - static_cast<long long>(r.peak);
    std::printf("%-24s %9.2f %9.2f %9.2f %11.2f %11.2f %12lld %9.1f %8s %s%s\n", rows[i]->name, r.bytes / kMB,
                r.peak / kMB, r.charge / kMB, r.peak ? static_cast<double>(r.charge) / r.peak : 0.0,
                static_cast<double>(r.peak) / r.bytes, spare, r.ms, within ? "reads" : "refuses", ok ? "yes" : "NO",
                r.error[0]    ? (std::string(": ") + r.error).c_str()
                : r.ending[0] ? (std::string(" (fails: ") + r.ending + ")").c_str()
                              : "");
  }
  return all_ok ? 0 : 3;
}
