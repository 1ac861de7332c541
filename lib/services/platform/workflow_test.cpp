// The reading of workflow YAML before the schema check: what text counts as
// YAML at all.
#include "lib/services/platform/workflow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace platform_service {
namespace {

// Runs whole workflow texts through ValidateWorkflowYAML and compares the outcome word for word,
// so the line and column in an error are tested along with its wording. The texts are put together
// from a fixed head, a name line and a fixed jobs block, which keeps the expected positions
// countable. One test covers encodings, control characters and open quotes, the other line breaks,
// byte-order marks and size. Success means that the schema accepted the text too.
const std::string kHead = std::string("apiVersion: ") + TOLVERN_WORKFLOW_API_GROUP + "/v1alpha1\nkind: Workflow\n";
const std::string kJobs = "jobs:\n  build:\n    steps:\n      - uses: actions/checkout\n";
// A valid workflow whose name line (line 3) is `name`.
std::string withName(const std::string& name) { return kHead + "name: " + name + "\n" + kJobs; }

// ASCII text in a wider encoding: each character with width - 1 NUL bytes
// after it (little-endian) or before it (big-endian).
std::string widen(const std::string& ascii, size_t width, bool big_endian) {
  std::string out;
  for (char c : ascii) {
    std::string unit(width, '\0');
    // With a width of 2, 'a' becomes "a\0" in little-endian and "\0a" in big-endian order. That is
    // why the first NUL is expected in column 2 for the one and in column 1 for the other.
    unit[big_endian ? width - 1 : 0] = c;
    out += unit;
  }
  return out;
}

// Columns count characters from 1. "name: bu" fills eight, so a bad character after it is reported
// in column 9. An unclosed quote is reported where the text ends: column 13 after the twelve
// characters of the last line, or column 1 of the next line if a line feed follows.
TEST(ValidateWorkflowYAMLTest, EncodingCharactersAndOpenQuotes) {
  const std::string valid = withName("build");
  std::string crlf;
  // Each line feed becomes a carriage return and a line feed; the tab stands before a comment,
  // where YAML allows it as white space.
  for (char c : withName("build\t# tab before a comment")) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const std::string nameLast = kHead + kJobs;  // the name goes on line 7
  const struct {
    const char* name;
    std::string content;
    std::string want;  // "success" or the error's text
  } cases[] = {
      {"UTF-8", valid, "success"},
      {"a leading byte-order mark", "\xEF\xBB\xBF" + valid, "success"},
      {"carriage returns, line feeds and a tab", crlf, "success"},
      {"NEL in a value", withName("bu\xC2\x85ild"), "success"},
      {"UTF-16 little-endian", widen(valid, 2, false),
       "invalid YAML: line 1, column 2: control character '\\x00' is not allowed"},
      {"UTF-16 big-endian", widen(valid, 2, true),
       "invalid YAML: line 1, column 1: control character '\\x00' is not allowed"},
      {"UTF-16 with its byte-order mark", "\xFF\xFE" + widen(valid, 2, false),
       "invalid YAML: line 1, column 1: invalid UTF-8 byte \"\\xff\""},
      {"UTF-32 little-endian", widen(valid, 4, false),
       "invalid YAML: line 1, column 2: control character '\\x00' is not allowed"},
      {"UTF-32 big-endian with its byte-order mark", std::string("\0\0\xFE\xFF", 4) + widen(valid, 4, true),
       "invalid YAML: line 1, column 1: control character '\\x00' is not allowed"},
      {"ESC in a value", withName("bu\x1b" "ild"),
       "invalid YAML: line 3, column 9: control character '\\x1b' is not allowed"},
      {"a C1 control in a value", withName("bu\xC2\x9Bild"),
       "invalid YAML: line 3, column 9: control character '\\u009b' is not allowed"},
      {"DEL in a comment", valid + "# \x7f\n", "invalid YAML: line 8, column 3: control character '\\x7f' is not allowed"},
      {"a byte that starts no character", withName("bu\xC3ild"), "invalid YAML: line 3, column 9: invalid UTF-8 byte \"\\xc3\""},
      {"an encoded surrogate", withName("bu\xED\xA0\x80"), "invalid YAML: line 3, column 9: invalid UTF-8 byte \"\\xed\""},
      {"a character cut off at the end", valid + "# \xE2\x82", "invalid YAML: line 8, column 3: invalid UTF-8 byte \"\\xe2\""},
      {"double quotes open on the last line", nameLast + "name: \"build\n",
       "invalid YAML: line 8, column 1: found unexpected end of stream"},
      {"single quotes open on the last line", nameLast + "name: 'build\n",
       "invalid YAML: line 8, column 1: found unexpected end of stream"},
      {"quotes open at the very end", nameLast + "name: \"build", "invalid YAML: line 7, column 13: found unexpected end of stream"},
      {"quotes open after an anchor and a tag", nameLast + "name: &n !!str # the name\n  'build\n\n",
       "invalid YAML: line 10, column 1: found unexpected end of stream"},
      {"quotes closed on a later line", nameLast + "name: \"bu\\\"i\n  ld\\\\\"\n", "success"},
      {"a quote doubled inside single quotes", nameLast + "name: 'it''s'", "success"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::Error err = ValidateWorkflowYAML(c.content);
    // An empty error reads as "success", so one comparison serves valid and invalid texts alike.
    EXPECT_EQ(err ? err.Text() : "success", c.want);
  }
}

// Valid YAML 1.2 is read as such before the schema sees it: line ends of
// lone carriage returns, byte-order marks where YAML allows them, and any
// size without aliases.
TEST(ValidateWorkflowYAMLTest, LineBreaksByteOrderMarksAndSize) {
  // The UTF-8 form of the mark: three bytes but one character. After "name: c", seven characters
  // long, it is therefore expected in column 8.
  const std::string bom = "\xEF\xBB\xBF";
  const std::string valid = withName("build");
  std::string cr = valid;
  std::replace(cr.begin(), cr.end(), '\n', '\r');
  std::string many = kHead + "name: big\nenv:\n";
  // The keys run from V100000 to V150000, so they are distinct and no duplicate key can disturb
  // the test of size.
  for (int i = 0; i < 50001; ++i) many += "  V" + std::to_string(100000 + i) + ": x\n";
  many += kJobs;
  const std::string not_here = "a byte-order mark may only open a document or stand in a quoted scalar";
  const struct {
    const char* name;
    std::string content;
    std::string want;
  } cases[] = {
      {"carriage returns alone", cr, "success"},
      {"carriage returns, an error after them", cr + "\tx: 1\r",
       "invalid YAML: line 8, column 1: found a tab character that violates indentation"},
      {"a byte-order mark before the next document", bom + valid + bom + "---\nnot: [yaml\n", "success"},
      {"a byte-order mark after the document's end", valid + "...\n" + bom + "---\nnot: [yaml\n", "success"},
      {"a byte-order mark in a quoted name", withName("'c" + bom + "i'"), "success"},
      {"a byte-order mark in a plain name", withName("c" + bom + "i"), "invalid YAML: line 3, column 8: " + not_here},
      {"a byte-order mark before a key", std::string("apiVersion: x\n") + bom + "kind: Workflow\n",
       "invalid YAML: line 2, column 1: " + not_here},
      {"50,001 variables", many, "success"},
  };
  // In two of the cases a later document holds an unclosed bracket and success is still expected:
  // only the first document is checked.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::Error err = ValidateWorkflowYAML(c.content);
    EXPECT_EQ(err ? err.Text() : "success", c.want);
  }
}

}  // namespace
}  // namespace platform_service
