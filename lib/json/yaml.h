// YAML text read into the program's JSON value type, with hard limits so that
// a small document can never expand into a huge value through its aliases or
// nest deep enough to exhaust the stack.
#pragma once

#include <cstdint>
#include <string_view>

#include "lib/json/json.h"
#include "lib/support/error.h"

namespace json {

struct YAMLOptions {
  // Deepest nesting of mappings and sequences, aliases counted at the depth
  // where they are expanded.
  int max_depth = 256;
  // Most nodes that aliases may add to the value: every expansion of an
  // alias and every copy kept for an anchor that an alias names, counted in
  // full. The nodes the text writes out are not counted: a text without
  // aliases is read whole, whatever its size.
  int64_t max_nodes = 100000;
  // Most bytes of text (of scalars and keys) that aliases may add, counted
  // the same way; the text's own length when that is more. One long scalar
  // aliased many times is few nodes but many bytes.
  int64_t max_bytes = 1 << 20;
  // Read on past what JSON cannot hold instead of failing, for a reader that
  // looks at some members only: a member of the top-level mapping whose key
  // is not text is left out; any other mapping with such a key, and an
  // infinite or not-a-number float, is read as null.
  bool skip_unconvertible = false;
  // Most bytes of memory that the reading may take, its events and the
  // value counted as they are made (0: any); past it the reading fails with
  // a MemoryLimitError.
  size_t max_memory = 0;
  // Memory shared with other readings (then max_memory does not apply):
  // the reading takes from it as max_memory counts, and leaves taken what
  // the value it returns holds, until the share ends.
  MemoryBudget::Share* share = nullptr;
};

// The memory that reading YAML texts may take in one call: three times the
// texts' size and 48 MiB. Real texts take about six times their size, most
// of it as they are read.
constexpr size_t kYAMLMemoryBase = size_t{48} << 20;
constexpr size_t YAMLMemoryPerText(size_t size) { return 3 * size; }
constexpr size_t YAMLMemoryLimit(size_t size) { return kYAMLMemoryBase + YAMLMemoryPerText(size); }

// A document that YAML can express but JSON cannot hold: a mapping key that
// is not text, an infinite or not-a-number float.
class YAMLConversionError : public support::ErrorNode {
 public:
  explicit YAMLConversionError(std::string text) : text_(std::move(text)) {}
  std::string Text() const override { return text_; }

 private:
  std::string text_;
};

// Reads the first document of a YAML stream (YAML 1.2 core schema: plain
// null, ~, true/false in three letter cases, decimal, 0o and 0x integers,
// floats with .inf and .nan; "on", "yes" and the like stay text; quoted
// scalars are text). No document, or one holding only comments, is null.
// The text is UTF-8. A line ends at a line feed, a carriage return or the
// two together. One byte-order mark may open the stream and each document
// (at the start of a line of the document prefix: after "..." or before
// "---"; a second right after it is out of place), and any may stand inside
// a quoted scalar; anywhere else a mark is an error. Errors read
// "line L, column C: <what>" (1-based, columns counting bytes): a byte that
// is not UTF-8, a character YAML does not allow (controls other than tab,
// line feed, carriage return and NEL; U+FFFE, U+FFFF), a byte-order mark out
// of place, syntax errors (a quoted scalar left open among them), a key
// given twice in one mapping, nesting or alias expansion past the limits.
// The failures of a YAMLConversionError come back as that type. Later
// documents are not read.
support::Expected<Value> ParseYAML(std::string_view text, const YAMLOptions& options = {});

}  // namespace json
