// YAML text read into the program's JSON value type, with hard limits so that
// a small document can never expand into a huge value through its aliases or
// nest deep enough to exhaust the stack.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "lib/json/json.h"
#include "lib/support/error.h"

namespace json {

struct YAMLOptions {
  // Deepest nesting of mappings and sequences, aliases counted at the depth
  // where they are expanded.
  int max_depth = 256;
  // Most nodes that aliases may add to the value: every expansion of an
  // alias, and once more the node of each anchor that an alias names,
  // counted in full. The nodes the text writes out are not counted: a text
  // without aliases is read whole, whatever its size.
  int64_t max_nodes = 100000;
  // Most bytes of text (of scalars and keys) that aliases may add, counted
  // the same way; the text's own length when that is more. One long scalar
  // aliased many times is few nodes but many bytes.
  int64_t max_bytes = 1 << 20;
  // Most directives (%YAML, %TAG and reserved ones) before the document:
  // libyaml's cost grows with the square of their number.
  int max_directives = 100;
  // Read on past what JSON cannot hold instead of failing, for a reader that
  // looks at some members only: a member of the top-level mapping whose key
  // is not text is left out; any other mapping with such a key, and an
  // infinite or not-a-number float, is read as null.
  bool skip_unconvertible = false;
  // Most bytes of memory that the reading may take, the parser's and the
  // value's counted as they are made (0: any); past it the reading fails
  // with a MemoryLimitError.
  size_t max_memory = 0;
  // Memory shared with other readings (then max_memory does not apply):
  // the reading takes from it as max_memory counts, and leaves taken what
  // the value it returns holds, until the share ends.
  MemoryBudget::Share* share = nullptr;
  // Scalars as a typed decoder of text fields wants them: every scalar is
  // its text as written, but for a plain null ("", "~", "null" and the
  // like), which stays null.
  bool scalars_as_text = false;
  // When set, gets the line (1-based) where each node of the value starts,
  // in the order of a depth-first walk of the value (a member's value after
  // its key); the nodes an alias copies get the alias's line. For small
  // texts: it is not counted in max_memory.
  std::vector<int>* lines = nullptr;
};

// The memory that reading YAML texts may take in one call: three times the
// texts' size and 48 MiB. Real texts take about six times their size, most
// of it as they are read.
constexpr size_t kYAMLMemoryBase = size_t{48} << 20;
constexpr size_t YAMLMemoryPerText(size_t size) { return 3 * size; }
constexpr size_t YAMLMemoryLimit(size_t size) { return kYAMLMemoryBase + YAMLMemoryPerText(size); }

// A text that is not YAML, or a document past the reader's limits: its
// place (1-based; columns count bytes) and what is wrong there. Reads
// "line L, column C: <what>".
class YAMLError : public support::ErrorNode {
 public:
  YAMLError(int line, int column, std::string what) : line_(line), column_(column), what_(std::move(what)) {}
  int line() const { return line_; }
  int column() const { return column_; }
  const std::string& what() const { return what_; }
  std::string Text() const override;

 private:
  int line_;
  int column_;
  std::string what_;
};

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
// two together; NEL, U+2028 and U+2029 are text. One byte-order mark may
// open the stream and each document (at the start of a line of the
// document prefix: after "..." or before "---"; a second right after it is
// out of place), and any may stand inside a quoted scalar; anywhere else a
// mark is an error. Anchor names are letters, digits, "-" and "_"; a key
// written without "?" fits in one line of 1024 characters. Errors are
// YAMLErrors: a byte that is not UTF-8, a character YAML does not allow
// (controls other than tab, line feed, carriage return and NEL; U+FFFE,
// U+FFFF), a byte-order mark out of place, syntax errors (in the parser's
// words, such as "did not find expected key"), a key given twice in one
// mapping, an alias to no anchor or to its own node, nesting or alias
// expansion past the limits, more directives than max_directives. A %YAML
// directive of a later 1.x version reads as 1.2 and a reserved directive
// is ignored, each with a warning in the log. The failures of a
// YAMLConversionError come back as that type. Later documents are not read.
support::Expected<Value> ParseYAML(std::string_view text, const YAMLOptions& options = {});

}  // namespace json
