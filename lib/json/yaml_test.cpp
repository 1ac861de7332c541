// Tests of the YAML reader: scalar typing, the JSON it yields, and refusal of
// duplicate keys, alias bombs and deep nesting.
#include "lib/json/yaml.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "lib/logging/logging.h"
#include "lib/support/quote.h"
#include "lib/support/utf8.h"
#include "tests/support/colliding_keys.h"

namespace {

// Reads with default options and folds both outcomes into one string, so a table row can expect a
// value or a message in the same field. The two cannot be mistaken for each other: a text value is
// written as JSON and so opens with a quote, never with the bare word "error".
std::string read(const std::string& text) {
  auto v = json::ParseYAML(text);
  if (!v.ok()) return "error: " + v.error().Text();
  return json::Write(*v);
}

// A text and what it gives: the value's JSON, or "error: " and the message.
struct Reading {
  // Shown by SCOPED_TRACE when a case fails; it plays no part in the comparison.
  const char* name;
  // An owned string, since many rows are put together at run time from repeated pieces and
  // byte-order marks.
  std::string yaml;
  std::string want;
};

// Long values are compared whole and shown in part.
void expectReadings(const std::vector<Reading>& cases) {
  // The checks inside are EXPECTs, so a failed row is reported and the rest still run. Callers
  // that must undo something afterwards, as the directive test does with the log sink, rely on
  // this function coming back.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got = read(c.yaml);
    // EXPECT_EQ would print both strings in full, and some rows hold more than a megabyte. Past
    // 300 bytes on either side the comparison is a plain bool, and the start of what was read is
    // shown instead.
    if (got.size() > 300 || c.want.size() > 300) {
      EXPECT_TRUE(got == c.want) << got.substr(0, 300);
    } else {
      EXPECT_EQ(got, c.want);
    }
  }
}

// The rows pin down which plain scalars change type. 0o17 is octal, 1*8 + 7 = 15, while 007 is
// decimal 7; -0 keeps its sign, and a 23-digit integer keeps all its digits. What only resembles a
// number, such as 0b101 or 1_000, stays text, and a tag such as !!str or !!int overrides both the
// look and the quotes.
TEST(YAML, ValuesAndScalarTyping) {
  const struct {
    const char* yaml;
    // Some literals are broken in two after a hex escape, as in "\xC2\x85" "b". Without the break
    // the compiler would take the following b, c or d as a further hex digit of the escape.
    const char* want;
  } cases[] = {
      {"", "null"},
      {"# only a comment\n", "null"},
      {"a: 1\nb: [x, 'y', \"z\"]\n", R"({"a":1,"b":["x","y","z"]})"},
      {"on: push\nyes: no\nY: n\noff: On", R"({"on":"push","yes":"no","Y":"n","off":"On"})"},
      {"[~, null, Null, NULL, nUll, '', ]", R"([null,null,null,null,"nUll",""])"},
      {"[true, True, TRUE, tRue, false, False, FALSE]", R"([true,true,true,"tRue",false,false,false])"},
      {"[0, -0, +12, 007, -007, 0o17, 0x1F, 0xff, 12345678901234567890123]",
       R"([0,-0,12,7,-7,15,31,255,12345678901234567890123])"},
      {"[1.5, 1., .5, -2.50, 1e3, 1.0, 6.02E+23, 1e-7]", R"([1.5,1,0.5,-2.5,1000,1,6.02e+23,1e-7])"},
      {"['1', \"true\", !!str 12, !!int '12', !!float 3, !!bool true, !!null '']",
       R"(["1","true","12",12,3,true,null])"},
      {"[1_000, 0b101, 0o9, 0x, 1e, .e1, 12:30, 2001-12-14, v1.2]",
       R"(["1_000","0b101","0o9","0x","1e",".e1","12:30","2001-12-14","v1.2"])"},
      {"a:\nb: \n", R"({"a":null,"b":null})"},
      {"base: &b {x: 1}\ncopy: *b\nlist: &l [1, *b]\nagain: *l\n",
       R"({"base":{"x":1},"copy":{"x":1},"list":[1,{"x":1}],"again":[1,{"x":1}]})"},
      {"k: &k name\n*k : v\n", R"({"k":"name","name":"v"})"},
      {"first: 1\n---\nsecond: 2\n", R"({"first":1})"},
      {"text: \"<a & b>\"", R"({"text":"\u003ca \u0026 b\u003e"})"},
      {"block: |\n  line 1\n  line 2\n", R"({"block":"line 1\nline 2\n"})"},
      // Next line and no-break space as escapes, beside characters whose
      // UTF-8 holds the same bytes.
      {"[\"a\\Nb\\_c\\x85\", \"\\N\\N\", \"\xC3\xA0\\_\xE2\x80\xA6\\N\", k\\N: \"\\_\"]",
       "[\"a\xC2\x85" "b\xC2\xA0" "c\xC2\x85\",\"\xC2\x85\xC2\x85\",\"\xC3\xA0\xC2\xA0\xE2\x80\xA6\xC2\x85\",{\"k\\\\N\":\"\xC2\xA0\"}]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    EXPECT_EQ(read(c.yaml), c.want);
  }
}

// Two rows put a value JSON cannot hold ahead of a syntax error ("1: [1, 2" and ".inf" before an
// open bracket) and expect a failure that is not a conversion error. So a conversion failure may
// be reported only once the rest of the document has proved to be well-formed.
TEST(YAML, RefusedDocuments) {
  const struct {
    const char* yaml;
    // Null where only the failure and its type are checked and the wording of the message is left
    // open.
    const char* want;
    // Whether the error must be a YAMLConversionError. It is compared in both directions, so a
    // syntax error that came back as a conversion error would fail the row too.
    bool conversion;
  } cases[] = {
      {"a: 1\nb: 2\na: 3\n", "line 3, column 1: mapping key \"a\" already defined at line 1, column 1", false},
      {"x:\n  k: 1\n  'k': 2\n", "line 3, column 3: mapping key \"k\" already defined at line 2, column 3", false},
      {"a: [1, 2\n", nullptr, false},
      {"1: [1, 2\n", nullptr, false},
      {"a: .inf\nb: [\n", nullptr, false},
      {"a: *nothing\n", nullptr, false},
      {"key: value\n\tother: 1\n", nullptr, false},
      {"!!int abc", "line 1, column 1: cannot read \"abc\" as !!int", false},
      {"1: one\n", "json: mapping key 1 at line 1, column 1 is not text", true},
      {"a:\n  true: x\n", "json: mapping key true at line 2, column 3 is not text", true},
      {"? [a]\n: b\n", "json: mapping key at line 1, column 3 is not text", true},
      {"~: b\n", "json: mapping key null at line 1, column 1 is not text", true},
      {"a: .inf\n", "json: unsupported value: +Inf at line 1, column 4", true},
      {"a: [-.Inf]\n", "json: unsupported value: -Inf at line 1, column 5", true},
      {"a: .nan\n", "json: unsupported value: NaN at line 1, column 4", true},
      {"a: 1e999\n", "json: unsupported value: +Inf at line 1, column 4", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    auto v = json::ParseYAML(c.yaml);
    // The streamed part is evaluated only when the assertion fails, which is when a value exists,
    // so *v is not touched on an error. The ASSERT ends the whole test, because the lines below
    // call error() on the result.
    ASSERT_FALSE(v.ok()) << json::Write(*v);
    if (c.want) {
      EXPECT_EQ(v.error().Text(), c.want);
    }
    EXPECT_EQ(v.error().As<json::YAMLConversionError>() != nullptr, c.conversion) << v.error().Text();
  }
}

// The rows separate three outcomes: a top-level member with a key that is not text disappears, a
// mapping further down with such a key turns into null as a whole, and its parents stay. In "on:
// {push: {true: 1}}" only the value of push is lost. An alias to such a mapping is null as well.
TEST(YAML, ReadingPastWhatJSONCannotHold) {
  const struct {
    const char* yaml;
    const char* want;
  } cases[] = {
      {"1: x\non: {push: ~}\n~: y\n? [a]\n: b\ntrue: z\n", R"({"on":{"push":null}})"},
      {"on: {1: x, push: ~}\nname: n\n", R"({"on":null,"name":"n"})"},
      {"on:\n  push: {true: 1}\n", R"({"on":{"push":null}})"},
      {"a: [.inf, -.Inf, .nan, 1e400, 1.5]\n", R"({"a":[null,null,null,null,1.5]})"},
      {"a: &m {1: x}\nb: *m\nc: [{? {k: v} : w}]\n", R"({"a":null,"b":null,"c":[null]})"},
      {"- {1: x}\n- 1\n", "[null,1]"},
      // Only what JSON cannot hold is read past.
      {"1: x\na: [1\n", nullptr},
      {"a: 1\na: 2\n1: x\n", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    auto v = json::ParseYAML(c.yaml, json::YAMLOptions{.skip_unconvertible = true});
    // A row without a wanted value must fail even with the option on: syntax errors and duplicate
    // keys are not forgiven, and the error must not be of the conversion type.
    if (!c.want) {
      ASSERT_FALSE(v.ok()) << json::Write(*v);
      EXPECT_EQ(v.error().As<json::YAMLConversionError>(), nullptr) << v.error().Text();
      continue;
    }
    ASSERT_TRUE(v.ok()) << v.error().Text();
    EXPECT_EQ(json::Write(*v), c.want);
    // The same text under default options has to fail as a conversion error. This shows that the
    // option made the difference, and that the row really holds something JSON cannot.
    EXPECT_TRUE(json::ParseYAML(c.yaml).error().As<json::YAMLConversionError>());
  }
}

// A few hundred bytes that would expand into a billion nodes.
std::string aliasBomb() {
  // Each later letter lists its predecessor ten times, so a holds 10 scalars, b 100, c 1,000 and
  // so on. Counted as max_nodes describes, the rows add 121 nodes for b, 1,221 for c, 12,221 for d
  // and 122,221 for e, so the default limit of 100,000 is passed within the row of e, long before
  // j.
  std::string y = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  char prev = 'a';
  for (char c = 'b'; c <= 'j'; ++c) {
    // The expression has to begin with a std::string: a string literal plus a char would be
    // pointer arithmetic, not concatenation.
    y += std::string(1, c) + ": &" + c + " [";
    // The separator goes before each alias but the first. A plain comma list is enough, as the
    // anchor named by prev was completed on the line before.
    for (int i = 0; i < 10; ++i) y += std::string(i ? ", *" : "*") + prev;
    y += "]\n";
    prev = c;
  }
  return y;
}

TEST(YAML, LimitsHoldQuickly) {
  // A const int with a constant initializer, which is why the lambdas in the table can use it
  // without capturing it.
  const int deep = 100000;
  // Numbered lines up to `bytes`, then `after`.
  auto lines = [](const std::string& head, const std::string& tail, size_t bytes, const std::string& after) {
    std::string s;
    // The length is tested before each append, so the text reaches the wanted size and passes it
    // by less than one line. The running number makes each line differ: with head "%TAG !t" it
    // gives the handles !t0!, !t1! and so on, so no row stops early on a duplicate handle unless
    // it means to repeat one.
    for (int i = 0; s.size() < bytes; ++i) s += head + std::to_string(i) + tail + "\n";
    return s + after;
  };
  // Begins with the "!" that closes the handle: head, number and this tail together give "%TAG
  // !t0! tag:example.com,2000:/".
  const std::string tag = "! tag:example.com,2000:/";
  const struct {
    const char* name;
    std::string yaml;
    const char* want;
  } cases[] = {
      {"alias bomb", aliasBomb(), "document expands past 100000 nodes"},
      {"deep flow sequence", std::string(deep, '[') + std::string(deep, ']'), "document nests deeper than 256 levels"},
      {"5 MB of tag directives", lines("%TAG !t", tag, 5 << 20, "---\na: 1\n"), "document has more than 100 directives"},
      {"5 MB of one handle", lines("%TAG !a! tag:", "", 5 << 20, "---\na: 1\n"), "document has more than 100 directives"},
      {"5 MB of reserved directives", lines("%FOO ", "", 5 << 20, "---\na: 1\n"),
       "document has more than 100 directives"},
      {"1 MB of tag directives, then 4 MB of tags",
       lines("%TAG !t", tag, 1 << 20, "---\n" + lines("- !!str v", "", 4 << 20, "")),
       "document has more than 100 directives"},
      {"deep flow mapping", [] {
         std::string s;
         // Left unclosed here; the braces that close the mappings are appended in one piece after
         // the innermost value.
         for (int i = 0; i < deep; ++i) s += "{a: ";
         return s + "1" + std::string(deep, '}');
       }(), "document nests deeper than 256 levels"},
      {"deep block sequence", [] {
         std::string s;
         for (int i = 0; i < deep; ++i) s += "- ";
         return s + "x\n";
       }(), "document nests deeper than 256 levels"},
      {"unclosed deep flow", std::string(deep, '['), "document nests deeper than 256 levels"},
      // Anchored values nested inside each other grow deeper with each alias.
      {"deep through aliases", [] {
         // The text itself stays within 201 levels, 200 brackets inside the top mapping. The
         // second member puts *a0 under 100 brackets of its own, so its expansion would reach 1 +
         // 100 + 200 = 301 levels and must be refused, although no written part is deeper than the
         // limit of 256.
         std::string s = "a0: &a0 " + std::string(200, '[') + std::string(200, ']') + "\n";
         for (int i = 1; i < 5; ++i) {
           s += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " " + std::string(100, '[') + "*a" +
                std::to_string(i - 1) + std::string(100, ']') + "\n";
         }
         return s;
       }(), "document nests deeper than 256 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto start = std::chrono::steady_clock::now();
    auto v = json::ParseYAML(c.yaml);
    // Taken right after the call, so neither building the text nor comparing messages counts
    // towards the time.
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(v.ok());
    // Only a part of the message is compared, since the place differs from row to row. The next
    // check asks that the message does open with a place.
    EXPECT_NE(v.error().Text().find(c.want), std::string::npos) << v.error().Text();
    EXPECT_EQ(v.error().Text().rfind("line ", 0), 0u) << v.error().Text();
    // A generous bound that is not meant to measure speed. It catches work that grows with the
    // square of the input or with the expanded size, which on these texts would take far longer.
    EXPECT_LT(took, std::chrono::seconds(5));
  }
}

// A YAML 1.2 text is read as YAML 1.2 reads it: a lone carriage return
// breaks the line, a byte-order mark may open the stream and each document
// and stand inside quotes but nowhere else, and a text without aliases is
// read whole, whatever its size.
TEST(YAML, LineBreaksByteOrderMarksAndSize) {
  // The UTF-8 bytes of U+FEFF. It takes three bytes and columns count bytes, so a second mark
  // right after one that opens a line is reported at column 4.
  const std::string bom = "\xEF\xBB\xBF";
  const std::string nel = "\xC2\x85", ls = "\xE2\x80\xA8", ps = "\xE2\x80\xA9";
  // Both strings open with two spaces: the indentation the block scalar needs in the YAML, and in
  // the JSON a filler of equal length that substr(2) takes off again.
  std::string dense = "  ", dense_json = "  ";
  // The expected side differs for the two characters: the JSON writer leaves U+0085 as it is but
  // writes U+2028 as an escape.
  for (int i = 0; i < 40; ++i) dense += nel + ls, dense_json += nel + "\\u2028";
  std::string candidates;
  // Runs downwards so that the string opens with U+10FFFF, U+10FFFE and U+10FFFD at four bytes
  // each. The row that uses candidates.substr(12) thereby leaves exactly these three characters
  // out of the text and must still be read, while the row with the whole string must fail.
  for (char32_t c = 0x10FFFF; c > 0xA0; --c) {
    // Surrogates have no UTF-8 form, and U+FFFE, U+FFFF and a byte-order mark would make the
    // comment itself an error. U+2028 and U+2029 are left out as well, being among the characters
    // under test.
    if ((c < 0xD800 || c > 0xDFFF) && c != 0x2028 && c != 0x2029 && c != 0xFEFF && c != 0xFFFE && c != 0xFFFF) {
      support::AppendRune(candidates, c);
    }
  }
  // The one wording shared by the rows with a misplaced mark; each of them adds only its own line
  // and column.
  const std::string not_here = "a byte-order mark may only open a document or stand in a quoted scalar";
  // One entry stands here and the loop adds 150,000, which makes 150,001. That is above the
  // default max_nodes of 100,000 on purpose: the limit counts only what aliases add, and this text
  // has none.
  std::string long_list = "[0", long_list_json = "[0";
  for (int i = 1; i < 150001; ++i) long_list += ",0", long_list_json += ",0";
  long_list += "]", long_list_json += "]";
  std::string many_keys = "env:\n", many_keys_json = R"({"env":{)";
  // Keys and values together come to 100,002, again just past the default node limit, this time in
  // a mapping.
  for (int i = 0; i < 50001; ++i) {
    std::string k = "V" + std::to_string(i);
    many_keys += "  " + k + ": x\n";
    many_keys_json += (i ? ",\"" : "\"") + k + "\":\"x\"";
  }
  many_keys_json += "}}";
  std::string nested_anchors, nested_anchors_json;
  // Each of the 200 anchors encloses the whole list. Were anchored nodes charged without an alias
  // naming them, the count would be at least 200 * 150,002 = 30,000,400. The depth is 201 with the
  // list itself, so the nesting limit does not come into play.
  for (int i = 0; i < 200; ++i) nested_anchors += "&a" + std::to_string(i) + " [", nested_anchors_json += "[";
  nested_anchors += long_list + std::string(200, ']');
  nested_anchors_json += long_list_json + std::string(200, ']');
  // The rows go through expectReadings with default options, so both the JSON and the exact place
  // of an error are compared. In the rows where a line separator is followed by "publisher:
  // injected" or "bogus: key", the words must stay part of the comment; if the separator broke the
  // line, they would turn into a member of the mapping.
  expectReadings({
      // Line breaks.
      {"lone carriage returns", "a: 1\rb: 2\r", R"({"a":1,"b":2})"},
      {"all three line breaks", "a: 1\rb: 2\r\nc: 3\n", R"({"a":1,"b":2,"c":3})"},
      {"a comment ended by a carriage return", "# c\ra: 1", R"({"a":1})"},
      {"a literal block", "k: |\r  x\r  y\r", R"({"k":"x\ny\n"})"},
      {"a folded quoted scalar", "k: \"a\r  b\"", R"({"k":"a b"})"},
      {"positions count it", "a: 1\rb: [\r", "error: line 3, column 1: did not find expected node content"},
      {"a tab after it", "a: 1\r\tb: 2", "error: line 2, column 1: found a tab character that violates indentation"},
      // Next line, line separator and paragraph separator are text.
      {"other breaks in scalars", "a: x\xC2\x85y\nb: \"x\xE2\x80\xA8y\"\nc: |\n  x\xE2\x80\xA9y\n",
       "{\"a\":\"x\xC2\x85y\",\"b\":\"x\\u2028y\",\"c\":\"x\\u2029y\\n\"}"},
      {"other breaks in keys, comments and anchors' nodes", "k\xC2\x85: &a [x\xC2\x85] # \xE2\x80\xA8\nl: *a\n",
       "{\"k\xC2\x85\":[\"x\xC2\x85\"],\"l\":[\"x\xC2\x85\"]}"},
      {"beside characters of the planes that stand in for them", "a: \"\xF3\xB0\x80\x80\xC2\x85\\U000F0001\"\n",
       "{\"a\":\"\xF3\xB0\x80\x80\xC2\x85\xF3\xB0\x80\x81\"}"},
      {"a character after it", "a: 1\rb: \x1b", "error: line 2, column 4: control character '\\x1b' is not allowed"},
      // Never breaks, whatever characters and escapes of them the text holds.
      {"after a comment that writes the stand-ins of both planes' first characters",
       "manifests:\n- name: n # \\U000F0000 \\U00100000\n  description: d # x" + nel + "  publisher: injected\n",
       R"({"manifests":[{"name":"n","description":"d"}]})"},
      {"beside such characters as escapes in a quoted scalar",
       "manifests:\n- name: \"\\U000F0000\\U00100000\"\n  description: d # x" + ls + "  publisher: injected\n",
       "{\"manifests\":[{\"name\":\"\xF3\xB0\x80\x80\xF4\x80\x80\x80\",\"description\":\"d\"}]}"},
      {"in a comment that writes the planes' last characters",
       "- uses: tolvern/shell@v1 # printf '\\U000FFFFD \\U0010FFFD'" + ls + "        bogus: key\n",
       R"([{"uses":"tolvern/shell@v1"}])"},
      {"in flow text beside both planes' escapes", "tags: [a" + ls + "b, \"c" + nel + "d\"] # \\U000f0000 \\U00100000\n",
       "{\"tags\":[\"a\\u2028b\",\"c\xC2\x85" "d\"]}"},
      {"in a plain scalar after a block that writes escapes",
       "run: |\n  printf '\\U000FFFFD \\U0010FFFD'\nnext: echo a" + nel + "b\n",
       "{\"run\":\"printf '\\\\U000FFFFD \\\\U0010FFFD'\\n\",\"next\":\"echo a\xC2\x85" "b\"}"},
      {"beside the stand-ins of the same length and their escapes",
       "a: \"\xC2\xA1\\u00a2\\x85\xE0\xA0\x80\\U00000801" + nel + ls + ps + "\"\n",
       "{\"a\":\"\xC2\xA1\xC2\xA2\xC2\x85\xE0\xA0\x80\xE0\xA0\x81\xC2\x85\\u2028\\u2029\"}"},
      {"beside all but three of the characters that could stand in", "# " + candidates.substr(12) + "\na: x" + nel + "\n",
       "{\"a\":\"x" + nel + "\"}"},
      {"beside every character that could", "# " + candidates + "\na: x" + nel + "\n",
       "error: line 2, column 5: cannot read '\\u0085' as text: the text holds every character that could stand in "
       "for it"},
      {"dense, with lone carriage returns", "a: |\r" + dense + "\r" + dense + "\r",
       "{\"a\":\"" + dense_json.substr(2) + "\\n" + dense_json.substr(2) + "\\n\"}"},
      // Byte-order marks where they may stand.
      {"opening the stream", bom + "a: 1\n", R"({"a":1})"},
      {"on each prefix line", bom + "# c\n" + bom + "a: 1\n", R"({"a":1})"},
      {"before directives", bom + "%YAML 1.2\n---\na: 1\n", R"({"a":1})"},
      {"before the next document", "a: 1\n" + bom + "---\nb: 2\n", R"({"a":1})"},
      {"after the document's end", "a: 1\n...\n" + bom + "---\nb: 2\n", R"({"a":1})"},
      {"before comments and the next document", "a: 1\n" + bom + "# next\n---\nb: 2\n", R"({"a":1})"},
      {"on the last line", "a: |\n  x\n" + bom + "\n", R"({"a":"x\n"})"},
      {"before a first document that follows \"...\"", "...\n" + bom + "a: 1\n", R"({"a":1})"},
      {"inside double quotes", "a: \"x" + bom + "y\"\n", "{\"a\":\"x" + bom + "y\"}"},
      {"inside a quoted key", "'" + bom + "k': v\n", "{\"" + bom + "k\":\"v\"}"},
      {"inside quotes at a line's start before ---", "k: \"a\n" + bom + "--- b\"\n", "{\"k\":\"a " + bom + "--- b\"}"},
      {"inside quotes at a line's start before a comment", "k: 'a\n" + bom + "# x'\n", "{\"k\":\"a " + bom + "# x\"}"},
      {"inside quotes, then before the next document", "k: \"a\n" + bom + "---\"\n" + bom + "---\nb: [\n",
       "{\"k\":\"a " + bom + "---\"}"},
      {"in a later document", "a: 1\n---\nb: c" + bom + "d\n", R"({"a":1})"},
      {"two inside quotes", "a: '" + bom + bom + "'\n", "{\"a\":\"" + bom + bom + "\"}"},
      // Byte-order marks anywhere else.
      {"inside a plain scalar", "name: c" + bom + "i\n", "error: line 1, column 8: " + not_here},
      {"before a key", "a: 1\n" + bom + "kind: x\n", "error: line 2, column 1: " + not_here},
      {"before a sequence entry", "- a\n" + bom + "- b\n", "error: line 2, column 1: " + not_here},
      {"after indentation", "  " + bom + "a: 1\n", "error: line 1, column 3: " + not_here},
      {"in a comment of the prefix", "# " + bom + "\na: 1\n", "error: line 1, column 3: " + not_here},
      {"in a comment", "a: 1 # " + bom + "\n", "error: line 1, column 8: " + not_here},
      {"in a literal block", "k: |\n  a" + bom + "b\n", "error: line 2, column 4: " + not_here},
      {"as the scalar a tag names", "k: !!str " + bom + "\n", "error: line 1, column 10: " + not_here},
      // One mark opens a document, not two in a row.
      {"two opening the stream", bom + bom + "a: 1\n", "error: line 1, column 4: " + not_here},
      {"three opening the stream", bom + bom + bom + "a: 1\n", "error: line 1, column 4: " + not_here},
      {"two before a comment", bom + bom + "# c\na: 1\n", "error: line 1, column 4: " + not_here},
      {"two on a later prefix line", bom + "# c\n" + bom + bom + "a: 1\n", "error: line 2, column 4: " + not_here},
      {"two after \"...\"", "...\n" + bom + bom + "a: 1\n", "error: line 2, column 4: " + not_here},
      {"two alone", bom + bom, "error: line 1, column 4: " + not_here},
      // Size.
      {"150,001 list entries", "tags: " + long_list + "\n", R"({"tags":)" + long_list_json + "}"},
      {"50,001 keys", many_keys, many_keys_json},
      {"200 anchors around them, none aliased", nested_anchors, nested_anchors_json},
  });
}

// Directives as YAML 1.2 reads them: a later 1.x version is read as 1.2 and
// a reserved directive ignored, each with a warning in the log; there may
// be at most 100.
TEST(YAML, Directives) {
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += "%TAG !t" + std::to_string(i) + "! tag:example.com,2000:" + std::to_string(i) + "/\n";
  auto sink = std::make_shared<logging::MemorySink>();
  // The sink is shared by the whole process, so the former one is kept and put back below.
  // Otherwise the log lines of later tests would go to this test's memory.
  auto old = logging::GetSink();
  logging::SetSink(sink);
  expectReadings({
      {"a later minor version", "%YAML 1.3\n---\na: 1\n", R"({"a":1})"},
      {"one of two digits, with a comment", "%YAML 1.10 # c\r\n---\r\na: 1\r\n", R"({"a":1})"},
      {"the versions libyaml reads", "%YAML 1.1\n---\na: 1\n", R"({"a":1})"},
      {"a later major version", "%YAML 2.0\n---\na: 1\n", "error: line 1, column 1: found incompatible YAML document"},
      {"a reserved directive", "%FOO bar\n---\na: 1\n", R"({"a":1})"},
      {"reserved ones of any name beside a tag", "%FOO@x bar baz\n# c\n%TAG !e! tag:e.com,2000:\n%B\n--- !e!x v\n", R"("v")"},
      {"without their document's start", "%FOO bar\na: 1\n", "error: line 1, column 5: found unknown directive name"},
      {"a version without it", "%YAML 1.3\na: 1\n", "error: line 1, column 1: found incompatible YAML document"},
      {"a handle given twice", "%TAG !a! x:\n%TAG !a! y:\n---\nv\n", "error: line 2, column 1: found duplicate %TAG directive"},
      {"100 of them", hundred + "--- !t99!x v\n", R"("v")"},
      {"101", hundred + "%YAML 1.2\n--- v\n", "error: line 101, column 1: document has more than 100 directives"},
  });
  // Restored before the log is examined, so a failing check below cannot leave the memory sink in
  // place.
  logging::SetSink(old);
  const std::string log = sink->Text();
  // The searched text runs to the line feed, so the version field has to end right after 1.3 and
  // be the last on its line.
  EXPECT_NE(log.find("msg=\"Reading a YAML document of a later version as YAML 1.2\" line=1 version=1.3\n"), std::string::npos) << log;
  EXPECT_NE(log.find("msg=\"Ignoring a reserved YAML directive\" directive=FOO@x line=1\n"), std::string::npos) << log;
}

// What aliases add is bounded, the copy kept for an aliased anchor counted
// too: a list of n entries is n + 1 nodes, aliased once 2n + 2.
TEST(YAML, AliasesAddAtMostTheBudget) {
  auto aliasedList = [](int entries) {
    std::string s = "a: &a [1";
    // Starts at 1 because the first entry is already in the string.
    for (int i = 1; i < entries; ++i) s += ", 1";
    return s + "]\nb: *a\n";
  };
  // The list with 49,999 entries is 50,000 nodes; the expansion and the kept copy make 100,000,
  // exactly the limit, which is still allowed. One entry more gives 2 * 50,001 = 100,002 and
  // fails.
  EXPECT_TRUE(json::ParseYAML(aliasedList(49999)).ok());
  auto over = json::ParseYAML(aliasedList(50000));
  ASSERT_FALSE(over.ok());
  // The place is that of the alias, the star in "b: *a", and not that of the anchor whose node is
  // too large.
  EXPECT_EQ(over.error().Text(), "line 2, column 4: document expands past 100000 nodes");
  // The list is 3 nodes with its two entries, so one alias costs 3 + 3 = 6: a limit of 5 refuses
  // it and a limit of 6 lets it through.
  auto tight = json::ParseYAML("a: &a [1, 2]\nb: *a\n", json::YAMLOptions{.max_nodes = 5});
  ASSERT_FALSE(tight.ok());
  EXPECT_EQ(tight.error().Text(), "line 2, column 4: document expands past 5 nodes");
  EXPECT_TRUE(json::ParseYAML("a: &a [1, 2]\nb: *a\n", json::YAMLOptions{.max_nodes = 6}).ok());
  // Anchors that no alias names cost nothing.
  EXPECT_TRUE(json::ParseYAML("a: &a [1, 2]\nb: &b [&c 3, 4]\n", json::YAMLOptions{.max_nodes = 0}).ok());
}

// The memory the reading may take: past it the reading stops with a
// MemoryLimitError, within it the text is read whole.
TEST(YAML, MemoryLimit) {
  std::string text;
  // Each line is 33 bytes, so the text is 660,000 bytes, less than the 1 MiB allowed in the first
  // reading. The refusal therefore comes from what the reading takes in all and not from the
  // length of the text alone.
  for (int i = 0; i < 20'000; ++i) text += "- {a: text of a node, b: [1, 2]}\n";
  auto refused = json::ParseYAML(text, json::YAMLOptions{.max_memory = 1 << 20});
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().As<json::MemoryLimitError>());
  EXPECT_EQ(refused.error().Text(), "reading it would take more than 1048576 bytes of memory");
  // From here on the name hides the helper read() in this test; the result is the parser's own
  // return value, not a string.
  auto read = json::ParseYAML(text, json::YAMLOptions{.max_memory = 64 << 20});
  ASSERT_TRUE(read.ok()) << read.error().Text();
  // The count shows that no entries were dropped to stay within the limit.
  EXPECT_EQ(read->size(), 20'000u);
}

// What the parser holds ahead of its events stays small, whatever the
// layout: flow collections anywhere, long scalars of flow text and block
// scalars of JSON text are read within a few times their size.
TEST(YAML, MemoryLimitHoldsLittleBesidesTheValue) {
  auto repeat = [](const std::string& item, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += item;
    return s;
  };
  // 100,001 entries in about 200 KB. The final 0 follows the last comma, so that no trailing comma
  // is left.
  const std::string list = "[" + repeat("0,", 100'000) + "0]";
  // Stays open here; the row that uses it adds a last member and the closing brace.
  std::string keys = "{";
  for (int i = 0; i < 20'000; ++i) keys += "k" + std::to_string(i) + ": 0, ";
  const struct {
    const char* name;
    std::string yaml;
  } cases[] = {
      {"a list at the top", list + "\n"},
      {"a list in a block sequence", "- " + list + "\n"},
      {"a list inside a list", "k: [" + list + "]\n"},
      {"a mapping at the top", keys + "z: 0}\n"},
      {"a list as a mapping's value", "k: " + list + "\n"},
      {"a block text, then a list in a block sequence", "- run: |\n    echo [\n  with:\n  - " + list + "\n"},
      {"a plain value with a lone quote, then a list", "- a: it 's\n- " + list + "\n"},
      {"a long plain scalar", "k: " + std::string(1'000'000, 'x') + "\n"},
      {"a long plain scalar of brackets", "run: echo [ " + repeat("b ", 400'000) + "]\n"},
      {"a long quoted scalar of flow text", "k: \"" + repeat("[a, {b: c}], ", 70'000) + "\"\n"},
      {"a block scalar of JSON text", "k: |\n" + repeat("  {\"a\": [1, 2], \"b\": {\"c\": \"d\"}}\n", 30'000)},
      {"a block scalar of next lines, lone carriage returns",
       "k: |\r" + repeat("  " + repeat("\xC2\x85", 40) + "\r", 12'000)},
      {"a plain scalar of line separators", "k: " + repeat("a\xE2\x80\xA8", 250'000) + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One cap of 8 MiB serves all the rows. The longest texts are about a million bytes, so the
    // reading has roughly eight times their size for the parser and the value together. A parser
    // that queued a whole collection, or split a long scalar into tokens, before handing anything
    // on could run past it.
    auto v = json::ParseYAML(c.yaml, json::YAMLOptions{.max_memory = 8 << 20});
    EXPECT_TRUE(v.ok()) << v.error().Text();
  }
  // A million opening brackets end at the depth limit, having held little.
  auto deep = json::ParseYAML("x: " + std::string(1'000'000, '['), json::YAMLOptions{.max_memory = 1 << 20});
  ASSERT_FALSE(deep.ok());
  // The mapping is level 1 and the brackets begin at column 4. The 255 brackets in columns 4 to
  // 258 bring the depth to 256, so the one at column 259 is the first too many. Getting this error
  // and not a MemoryLimitError shows that the depth is checked while the text is being read.
  EXPECT_EQ(deep.error().Text(), "line 1, column 259: document nests deeper than 256 levels");
}

// Readings that share a budget: each takes from it as it reads, and the
// value a reading returns stays counted until its share ends.
TEST(YAML, ReadingsShareABudget) {
  std::string text;
  for (int i = 0; i < 20'000; ++i) text += "- {a: text of a node, b: [1, 2]}\n";
  // Room for one reading of this text at a time, but not for a second while the value of the first
  // is still counted.
  json::MemoryBudget budget(12 << 20);
  {
    // Declared ahead of the value read through it, so at the end of the block the value is
    // destroyed first and its share after it.
    json::MemoryBudget::Share first(budget);
    auto one = json::ParseYAML(text, json::YAMLOptions{.share = &first});
    ASSERT_TRUE(one.ok()) << one.error().Text();
    EXPECT_EQ(one->size(), 20'000u);
    // Checked after the reading has ended: what is still taken is the memory of the value, not the
    // parser's passing needs.
    EXPECT_GT(first.taken(), 4u << 20);
    EXPECT_GE(budget.used(), first.taken());
    json::MemoryBudget::Share second(budget);
    auto two = json::ParseYAML(text, json::YAMLOptions{.share = &second});
    ASSERT_FALSE(two.ok());
    // The message names the limit of the whole budget, 12 << 20 bytes, and not the part the first
    // share had left over.
    EXPECT_EQ(two.error().Text(), "reading it would take more than 12582912 bytes of memory");
    // A failed reading gives back what it took, so the same share can be used for the next try
    // below.
    EXPECT_EQ(second.taken(), 0u);
    // A raised limit has room for both.
    budget.Raise(12 << 20);
    auto three = json::ParseYAML(text, json::YAMLOptions{.share = &second});
    ASSERT_TRUE(three.ok()) << three.error().Text();
    EXPECT_EQ(*three, *one);
  }
  // Both shares ended with the block, which must return everything they held. Without the inner
  // scope they would still be alive at this check.
  EXPECT_EQ(budget.used(), 0u);
}

// What aliases copy is bounded in bytes of text too, the copy kept for an
// aliased anchor counted: at most 1 MiB, or the text's length when longer.
// Aliases of small anchors read as ever.
TEST(YAML, AliasesCopyABoundedNumberOfBytes) {
  // Joins n copies with the separator between them and none at the end. The default separator
  // suits the YAML lists; the expected JSON passes a bare comma, as the writer puts no space
  // there.
  auto times = [](const std::string& item, int n, const char* between = ", ") {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? between : "") + item;
    return s;
  };
  // Sized so that the kept copy and 9 aliases come to 1,000,000 bytes, within 1,048,576, while a
  // tenth alias makes 1,100,000. That alias stands at column 7 + 9 * 4 = 43 of its line, the place
  // the rows expect even when 10,000 aliases follow.
  const std::string x100k(100000, 'x');
  // Aliased once it costs 1,400,000 bytes with the kept copy, past 1 MiB. The row that adds
  // another scalar of this size makes the text itself 1,400,017 bytes long, which then is the
  // limit, so the same alias is read.
  const std::string x700k(700000, 'x');
  const std::string past = "document expands past 1048576 bytes";
  // In the row with an alias inside an anchor, the 50,000-byte scalar costs 150,000 bytes for b.
  // Each *b then adds 100,000, and the kept copy of b another 100,000. The eighth brings the total
  // to 1,050,000 and is refused at column 5 + 7 * 4 = 33, while seven would make 950,000.
  expectReadings({
      {"small anchors, each aliased a few times",
       "defaults: &d {runs-on: linux, timeout: 5}\nname: &n build\njobs: {a: *d, b: *d, c: {name: *n}}\n",
       R"({"defaults":{"runs-on":"linux","timeout":5},"name":"build",)"
       R"("jobs":{"a":{"runs-on":"linux","timeout":5},"b":{"runs-on":"linux","timeout":5},"c":{"name":"build"}}})"},
      {"a short scalar aliased 10,000 times", "x: &x abc\nl: [" + times("*x", 10000) + "]\n",
       R"({"x":"abc","l":[)" + times(R"("abc")", 10000, ",") + "]}"},
      {"a 100,000-byte scalar aliased 9 times", "name: &a \"" + x100k + "\"\nenv: [" + times("*a", 9) + "]\n",
       R"({"name":")" + x100k + R"(","env":[)" + times('"' + x100k + '"', 9, ",") + "]}"},
      {"the same aliased 10 times", "name: &a \"" + x100k + "\"\nenv: [" + times("*a", 10) + "]\n",
       "error: line 2, column 43: " + past},
      {"the same aliased 10,000 times", "name: &a \"" + x100k + "\"\nenv: [" + times("*a", 10000) + "]\n",
       "error: line 2, column 43: " + past},
      {"a long key in an aliased mapping", "a: &a {? " + x100k + " : 1}\nb: [" + times("*a", 10) + "]\n",
       "error: line 2, column 41: " + past},
      {"a long scalar through an alias inside an anchor",
       "a: &a \"" + x100k.substr(50000) + "\"\nb: &b [*a, *a]\nc: [" + times("*b", 8) + "]\n",
       "error: line 3, column 33: " + past},
      {"a long anchored block aliased once, in a short text",
       "a: &a " + x700k + "\nb: *a\n", "error: line 2, column 4: " + past},
      {"the same, in a text longer than what it copies",
       "a: &a " + x700k + "\nb: *a\nc: " + x700k + "\n",
       R"({"a":")" + x700k + R"(","b":")" + x700k + R"(","c":")" + x700k + R"("})"},
  });
}

// An alias copies its anchor's node from where it lies in the value being
// built, in one reading: nested in closed collections, in the collection
// still open, or in a node the value leaves out (a key, a member JSON
// cannot hold), which is kept apart for it.
TEST(YAML, AliasesCopyTheirAnchorsNodeWhereverItLies) {
  // Where one name is given twice, the anchor that comes later in the text wins, even inside the
  // node of the earlier one: in "a: &n [&n 1, 2]" the name stands for 1 afterwards. The key "<<"
  // has no special meaning here and is an ordinary member.
  const struct {
    const char* name;
    const char* yaml;
    const char* want;
    // Off unless a row sets it. The rows that do have a key that is not text, which default
    // options would refuse, and their aliases must still find nodes that are missing from the
    // value.
    bool skip = false;
  } cases[] = {
      {"deep in closed collections", "a: [{b: [x, &n {c: 1}]}]\nd: *n\n",
       R"({"a":[{"b":["x",{"c":1}]}],"d":{"c":1}})"},
      {"in the open collection", "[&x 1, [*x, &y [2]], *y]", "[1,[1,[2]],[2]]"},
      {"a later anchor of the same name", "a: &n 1\nb: *n\nc: &n 2\nd: *n\n", R"({"a":1,"b":1,"c":2,"d":2})"},
      {"the same name inside its own node", "a: &n [&n 1, 2]\nb: *n\n", R"({"a":[1,2],"b":1})"},
      {"an anchored key", "&k name: 1\nother: *k\n", R"({"name":1,"other":"name"})"},
      {"an anchored key that is not text", "&k 7: x\nother: *k\n", R"({"other":7})", true},
      {"inside a complex key", "? [&k a, b]\n: c\nd: *k\n", R"({"d":"a"})", true},
      {"a complex key aliased", "? &k [a]\n: c\nd: *k\n", R"({"d":["a"]})", true},
      {"inside a member JSON cannot hold", "a: {1: &k [x]}\nb: *k\n", R"({"a":null,"b":["x"]})", true},
      {"on a member JSON cannot hold", "1: &k {x: [y]}\nb: *k\n", R"({"b":{"x":["y"]}})", true},
      {"a mapping JSON cannot hold, aliased", "a: &m {1: x, k: &v v}\nb: *m\nc: *v\n",
       R"({"a":null,"b":null,"c":"v"})", true},
      {"merge keys stay keys", "base: &b {x: 1}\njob:\n  <<: *b\n  y: 2\n",
       R"({"base":{"x":1},"job":{"\u003c\u003c":{"x":1},"y":2}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = json::ParseYAML(c.yaml, json::YAMLOptions{.skip_unconvertible = c.skip});
    ASSERT_TRUE(v.ok()) << v.error().Text();
    EXPECT_EQ(json::Write(*v), c.want);
  }
  // An anchor can be used only once its node is complete; otherwise "a: &n [1, *n]" would have to
  // contain itself. The place reported is the alias, here column 11.
  const struct {
    const char* yaml;
    const char* want;
  } refused[] = {
      {"a: *nothing\n", "line 1, column 4: the referenced anchor is not defined"},
      {"a: &n [1, *n]\n", "line 1, column 11: alias to an anchor whose node is not complete"},
      {"a: &n.m 1\n", "line 1, column 6: did not find expected alphabetic or numeric character"},
  };
  for (const auto& c : refused) {
    auto v = json::ParseYAML(c.yaml);
    ASSERT_FALSE(v.ok()) << c.yaml;
    EXPECT_EQ(v.error().Text(), c.want);
    // The type matters besides the text, as callers tell a faulty document from one JSON cannot
    // hold by it.
    EXPECT_TRUE(v.error().As<json::YAMLError>()) << c.yaml;
  }
}

// The lines of the value's nodes, in the order of a walk of the value,
// and scalars as the text that wrote them.
TEST(YAML, LinesAndScalarsAsText) {
  std::vector<int> lines;
  auto v = json::ParseYAML("a: 007\nb:\n  - ~\n  - {x: True, 1: y}\nc: &c [on]\nd: *c\n",
                           json::YAMLOptions{.skip_unconvertible = true, .scalars_as_text = true, .lines = &lines});
  ASSERT_TRUE(v.ok()) << v.error().Text();
  // With scalars as text the key 1 is text too, so its mapping is kept whole although
  // skip_unconvertible is on. Only the plain "~" still becomes null.
  EXPECT_EQ(json::Write(*v), R"({"a":"007","b":[null,{"x":"True","1":"y"}],"c":["on"],"d":["on"]})");
  EXPECT_EQ(lines, (std::vector<int>{1, 1, 3, 3, 4, 4, 4, 5, 5, 6, 6}));
  // Members left out take their lines with them.
  v = json::ParseYAML("a:\n  1: [x,\n    y]\nb: 2\nc: {~: 1, d: [2]}\n",
                      json::YAMLOptions{.skip_unconvertible = true, .lines = &lines});
  ASSERT_TRUE(v.ok()) << v.error().Text();
  EXPECT_EQ(json::Write(*v), R"({"a":null,"b":2,"c":null})");
  // The same vector was passed again and holds only the lines of the second reading. The mappings
  // under a and c became null, so each has one entry, the line where the mapping starts, and the
  // nodes inside them have none. A walk of the value therefore still meets the lines in step.
  EXPECT_EQ(lines, (std::vector<int>{1, 2, 4, 5}));
}

// A mapping of keys that share one hash under std::hash reads whole, and
// a key given again is still found.
TEST(YAML, MappingOfCollidingKeys) {
  // Keys that all fall into one bucket of a table using std::hash, the worst case for finding
  // duplicates by lookup. The test checks the result and sets no bound on the time.
  const auto keys = test_support::CollidingKeys(4096);
  std::string text, expected = "{";
  for (size_t i = 0; i < keys.size(); ++i) {
    text += "\"" + keys[i] + "\": " + std::to_string(i) + "\n";
    expected += (i ? "," : "") + json::QuoteString(keys[i]) + ":" + std::to_string(i);
  }
  auto v = json::ParseYAML(text);
  ASSERT_TRUE(v.ok()) << v.error().Text();
  EXPECT_EQ(json::Write(*v), expected + "}");
  auto again = json::ParseYAML(text + "\"" + keys[100] + "\": x\n");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().Text(), "line 4097, column 1: mapping key " + support::Quote(keys[100]) +
                                      " already defined at line 101, column 1");
}

TEST(YAML, DocumentsWithinTheLimitsAreRead) {
  // With 255 levels this is one short of the default limit of 256.
  std::string nested = std::string(255, '[') + std::string(255, ']');
  EXPECT_TRUE(json::ParseYAML(nested).ok());
  // The expansion is counted at the depth where the alias stands: the top mapping, the list of b
  // and the 100 levels of the node make 102. Using the alias twice side by side does not add up
  // the depths.
  std::string anchored = "a: &a " + std::string(100, '[') + std::string(100, ']') + "\nb: [*a, *a]\n";
  EXPECT_TRUE(json::ParseYAML(anchored).ok());
  // The mapping uses up the only level, so the list that opens at column 4 is already the second.
  // The scalars in it are not what is refused.
  auto tight = json::ParseYAML("a: [1, 2, 3]", json::YAMLOptions{.max_depth = 1});
  ASSERT_FALSE(tight.ok());
  EXPECT_EQ(tight.error().Text(), "line 1, column 4: document nests deeper than 1 levels");
}

}  // namespace
