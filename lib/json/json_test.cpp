// Reader and writer cases whose output is fixed byte for byte.
#include "lib/json/json.h"

#include <gtest/gtest.h>

#include <optional>

#include <cmath>
#include <thread>

#include "tests/support/colliding_keys.h"

namespace json {
namespace {

struct RoundTrip {
  const char* in;
  const char* out;
};

TEST(JsonTest, RoundTripKeepsTextAndOrder) {
  const RoundTrip cases[] = {
      {"null", "null"},
      {" true ", "true"},
      {"12345678901234567890123", "12345678901234567890123"},
      {"1.50", "1.50"},
      {"-0", "-0"},
      {"1E+2", "1E+2"},
      {R"({"b":1,"a":2})", R"({"b":1,"a":2})"},
      {R"({"a":1,"a":2})", R"({"a":2})"},
      {R"([1, "x" ,null,{}])", R"([1,"x",null,{}])"},
      {R"("\u00e9\ud83d\ude00")", "\"\xc3\xa9\xf0\x9f\x98\x80\""},
      {R"("\ud800x")", "\"\xef\xbf\xbdx\""},
      {R"("a\/b")", R"("a/b")"},
      {"\"\xff\"", "\"\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) {
    auto v = Parse(c.in);
    ASSERT_TRUE(v.ok()) << c.in << ": " << v.error().Text();
    EXPECT_EQ(Write(*v), c.out) << c.in;
  }
}

TEST(JsonTest, ParseErrors) {
  const RoundTrip cases[] = {
      {"", "unexpected end of JSON input"},
      {"{", "unexpected end of JSON input"},
      {"[1,", "unexpected end of JSON input"},
      {"x", "invalid character 'x' looking for beginning of value"},
      {"<html>", "invalid character '<' looking for beginning of value"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {"[1 2]", "invalid character '2' after array element"},
      {R"({"a" 1})", "invalid character '1' after object key"},
      {R"({"a":1 "b":2})", "invalid character '\"' after object key:value pair"},
      {"1 2", "invalid character '2' after top-level value"},
      {"01", "invalid character '1' after top-level value"},
      {"-x", "invalid character 'x' in numeric literal"},
      {"1.x", "invalid character 'x' after decimal point in numeric literal"},
      {"tru", "unexpected end of JSON input"},
      {"trux", "invalid character 'x' in literal true (expecting 'e')"},
      {"\"a\nb\"", "invalid character '\\n' in string literal"},
      {R"("\q")", "invalid character 'q' in string escape code"},
  };
  for (const auto& c : cases) {
    auto v = Parse(c.in);
    ASSERT_FALSE(v.ok()) << c.in;
    EXPECT_EQ(v.error().Text(), c.out) << c.in;
  }
}

TEST(JsonTest, NestingLimitRefusesDeepInputOnAWorkerThread) {
  std::string deep(200000, '[');
  deep += std::string(200000, ']');
  std::string err;
  std::thread t([&] {
    auto v = Parse(deep);
    err = v.ok() ? "" : v.error().Text();
  });
  t.join();
  EXPECT_EQ(err, "exceeded max depth");
  ParseOptions small;
  small.max_depth = 3;
  EXPECT_TRUE(Parse("[[[1]]]", small).ok());
  EXPECT_FALSE(Parse("[[[[1]]]]", small).ok());
}

// Large documents: many empty containers, wide objects with a repeated key,
// long texts mixing plain runs, escapes and invalid UTF-8; and values stay
// small (one word: the kind and an owned pointer).
TEST(JsonTest, LargeDocuments) {
  static_assert(sizeof(Value) == sizeof(void*));
  std::string empties = "[";
  for (int i = 0; i < 1000000; ++i) empties += i ? ",[]" : "[]";
  empties += "]";
  auto v = Parse(empties);
  ASSERT_TRUE(v.ok()) << v.error().Text();
  EXPECT_EQ(v->size(), 1000000u);
  EXPECT_EQ(Write(*v), empties);

  std::string wide = "{";
  for (int i = 0; i < 100; ++i) wide += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  wide += R"("k3":"again","k99":[],"k100":{}})";
  auto w = Parse(wide);
  ASSERT_TRUE(w.ok()) << w.error().Text();
  EXPECT_EQ(w->size(), 101u);
  EXPECT_EQ(w->as_object()[3].first, "k3");
  EXPECT_EQ(w->as_object()[3].second.as_string(), "again");
  EXPECT_TRUE(w->as_object()[99].second.is_array());
  EXPECT_EQ(w->as_object()[100].first, "k100");

  std::string chunk = "plain text, then \xc3\xa9 and \xe2\x80\xa8 and \xff <&> \\n\\\"";
  std::string text = "\"";
  for (int i = 0; i < 2000; ++i) text += chunk;
  text += "\"";
  auto t = Parse(text);
  ASSERT_TRUE(t.ok()) << t.error().Text();
  std::string once = "plain text, then \xc3\xa9 and \xe2\x80\xa8 and \xef\xbf\xbd <&> \n\"";
  ASSERT_EQ(t->as_string().size(), once.size() * 2000);
  EXPECT_EQ(t->as_string().substr(0, once.size()), once);
  std::string written = "\"plain text, then \xc3\xa9 and \\u2028 and \xef\xbf\xbd \\u003c\\u0026\\u003e \\n\\\"";
  EXPECT_EQ(Write(*t).substr(0, written.size()), written);
}

// An object too wide for a linear search, of keys that share one hash under
// std::hash: a key given again keeps its place and takes its later value.
TEST(JsonTest, WideObjectOfCollidingKeys) {
  const auto keys = test_support::CollidingKeys(4096);
  std::string text = "{", expected = "{";
  for (size_t i = 0; i < keys.size(); ++i) {
    const std::string value = i % 7 ? std::to_string(i) : "\"again\"";
    text += "\"" + keys[i] + "\":" + std::to_string(i) + ",";
    expected += (i ? "," : "") + QuoteString(keys[i]) + ":" + value;
  }
  for (size_t i = 0; i < keys.size(); i += 7) text += "\"" + keys[i] + "\":\"again\",";
  text.back() = '}';
  expected += "}";
  auto v = Parse(text);
  ASSERT_TRUE(v.ok()) << v.error().Text();
  EXPECT_EQ(v->size(), keys.size());
  EXPECT_EQ(Write(*v), expected);
}

TEST(JsonTest, StringEscapes) {
  struct Case {
    std::string in;
    bool html;
    const char* out;
  };
  const Case cases[] = {
      {"<a&b>", true, R"("\u003ca\u0026b\u003e")"},
      {"<a&b>", false, R"("<a&b>")"},
      {"q\"\\\n\r\t", true, R"("q\"\\\n\r\t")"},
      {std::string("\x01\x1f", 2), true, R"("\u0001\u001f")"},
      {"\xe2\x80\xa8\xe2\x80\xa9", false, R"("\u2028\u2029")"},
      {"bad\xc3", true, R"("bad\ufffd")"},
      {"\x7f", true, "\"\x7f\""},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteString(c.in, c.html), c.out) << c.in;
}

// Strings are scanned several bytes at a time: a byte that needs care must be
// found wherever it falls in a word.
TEST(JsonTest, SpecialBytesAnywhereInALongString) {
  struct Special {
    const char* raw;      // in the value
    const char* written;  // in Write's text
    const char* read;     // what reading the written text gives
  };
  const Special specials[] = {
      {"\"", "\\\"", "\""},         {"\\", "\\\\", "\\"},     {"\n", "\\n", "\n"},
      {"\x01", "\\u0001", "\x01"},   {"<", "\\u003c", "<"},       {"&", "\\u0026", "&"},
      {"\xc3\xa9", "\xc3\xa9", "\xc3\xa9"}, {"\xe2\x80\xa8", "\\u2028", "\xe2\x80\xa8"},
      {"\xff", "\\ufffd", "\xef\xbf\xbd"},
  };
  for (const auto& sp : specials) {
    for (size_t k = 0; k < 40; ++k) {
      std::string head(k, 'a'), tail(k % 3 ? 20 : 3, 'b');
      std::string text = head + sp.raw + tail;
      std::string written = "\"" + head + sp.written + tail + "\"";
      EXPECT_EQ(Write(Value(text)), written) << sp.raw << " at " << k;
      auto back = Parse(written);
      ASSERT_TRUE(back.ok()) << written;
      EXPECT_EQ(back->as_string(), head + sp.read + tail) << sp.raw << " at " << k;
      // Read raw: control bytes are refused where they stand, the rest kept.
      std::string raw = "\"" + text + "\"";
      auto direct = Parse(raw);
      auto checked = Check(raw);
      EXPECT_EQ(direct.ok(), !checked) << sp.raw << " at " << k;
      if (static_cast<unsigned char>(sp.raw[0]) < 0x20) {
        ASSERT_TRUE(checked) << sp.raw << " at " << k;
        EXPECT_EQ(checked.Text(), direct.error().Text());
        EXPECT_NE(checked.Text().find("in string literal"), std::string::npos);
      } else if (sp.raw[0] != '"' && sp.raw[0] != '\\') {
        ASSERT_TRUE(direct.ok()) << sp.raw << " at " << k;
        EXPECT_EQ(direct->as_string(), head + sp.read + tail) << sp.raw << " at " << k;
      }
    }
  }
}

// Texts that grow many times over when escaped, appended after what the
// buffer already holds.
TEST(JsonTest, EscapesGrowTheTextAsTheyNeed) {
  const struct {
    const char* raw;
    const char* written;
  } runs[] = {{"\x01", "\\u0001"}, {"\"", "\\\""}, {"<>", "\\u003c\\u003e"}, {"\xe2\x80\xa9", "\\u2029"},
              {"\xff", "\\ufffd"}, {"a\n", "a\\n"},  {"\xc3\xa9", "\xc3\xa9"},
              {"key\"\\", "key\\\"\\\\"}, {"\"\xe2\x80\xa8<", "\\\"\\u2028\\u003c"}};
  for (const auto& r : runs) {
    for (size_t n : {1, 7, 8, 9, 100, 5000}) {
      std::string text, want = "head\"";
      for (size_t i = 0; i < n; ++i) {
        text += r.raw;
        want += r.written;
      }
      want += '"';
      std::string out = "head";
      WriteString(out, text, true);
      EXPECT_EQ(out, want) << r.raw << " x " << n;
    }
  }
}

TEST(JsonTest, FloatForms) {
  struct Case {
    double v;
    int bits;
    const char* out;
  };
  const Case cases[] = {
      {3, 64, "3"},         {0.1, 64, "0.1"},       {1e-7, 64, "1e-7"},
      {1e-6, 64, "0.000001"}, {1e21, 64, "1e+21"},  {1e20, 64, "100000000000000000000"},
      {-2.5, 64, "-2.5"},   {0.1f, 32, "0.1"},      {3.4e38f, 32, "3.4e+38"},
      {123456789, 64, "123456789"}, {1.5e-10, 64, "1.5e-10"},
      // Shortest digits padded with zeros, never the exact binary expansion.
      {1.2345678901234567e19, 64, "12345678901234567000"}, {1e20f, 32, "100000000000000000000"},
      {123456789012345678.0, 64, "123456789012345680"}, {0, 64, "0"}, {-0.0, 64, "-0"},
      {0.000123, 64, "0.000123"}, {-1.5e-6, 64, "-0.0000015"}, {16777217.0f, 32, "16777216"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFloat(c.v, c.bits).value(), c.out) << c.v;
  EXPECT_FALSE(FormatFloat(std::nan(""), 64).ok());
  // A double past the single-precision range is an infinity as a float32.
  EXPECT_EQ(FormatFloat(1e39, 32).error().Text(), "json: unsupported value: +Inf");
  EXPECT_EQ(FormatFloat(-1e39, 32).error().Text(), "json: unsupported value: -Inf");
  EXPECT_EQ(FormatFloat(1e39, 64).value(), "1e+39");
}

TEST(JsonTest, SortedKeysAndFoldedLookup) {
  Value v = {{"b", 1}, {"A", true}, {"a", "x"}};
  EXPECT_EQ(Write(v, {.escape_html = true, .sort_keys = true}), R"({"A":true,"a":"x","b":1})");
  EXPECT_EQ(Write(v), R"({"b":1,"A":true,"a":"x"})");
  EXPECT_EQ(v.find_fold("a")->as_string(), "x");
  EXPECT_TRUE(v.find_fold("B")->is_number());
  EXPECT_EQ(v.find_fold("c"), nullptr);
  Value copy = v;
  copy.set("b", 2);
  EXPECT_EQ(v.find("b")->number_text(), "1");
}

TEST(JsonTest, ParseFirstReadsOneValueOfAStream) {
  size_t used = 0;
  auto v = ParseFirst(" {\"a\":1}\n{\"a\":2}", &used);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(Write(*v), R"({"a":1})");
  EXPECT_EQ(used, 8u);
  auto cut = ParseFirst("{\"a\":", &used);
  EXPECT_EQ(cut.error().Text(), "unexpected end of JSON input");
  EXPECT_FALSE(ParseFirst("  ", &used).ok());
}

// Rebuilds the value a source steps through.
Value Rebuild(Source& src) {
  switch (src.Peek()) {
    case Kind::Null: src.Skip(); return Value();
    case Kind::Bool: return Value(src.Bool());
    case Kind::Number: return Value::NumberText(src.Text());
    case Kind::String: return Value(src.Text());
    case Kind::Array: {
      Array a;
      src.Enter();
      while (src.NextElement()) a.push_back(a.size() % 2 ? src.Take() : Rebuild(src));
      return Value(std::move(a));
    }
    case Kind::Object: {
      Value o = Value::EmptyObject();
      std::string key;
      src.Enter();
      while (src.NextMember(key)) {
        if (key == "skipped") {
          src.Skip();
          continue;
        }
        o.set(key, Rebuild(src));
      }
      return o;
    }
  }
  return Value();
}

// What a text source reads and reports, against Parse.
std::string ReadThrough(Source& src) {
  Value v = Rebuild(src);
  if (auto err = src.Finish({})) return "ERROR: " + err.Text();
  return Write(v);
}

std::string ParseResult(std::string_view text, const ParseOptions& options = {}) {
  auto v = Parse(text, options);
  return v.ok() ? Write(*v) : "ERROR: " + v.error().Text();
}

TEST(JsonTest, SourcesStepThroughWhatParseReads) {
  const char* valid[] = {
      "null", " true ", "false", "-1.5e+3", R"("a\"b\u00e9\ud83d\ude00\ud800x\u2028")", "\"\xff\"", "[]", "{}",
      R"([1, "x" ,null,{},[[]],{"a":[true,{"b":"c"}]}])",
      R"({"b":1,"a":2,"skipped":{"deep":[1,2,{"x":"y"}]},"a":3,"c":{"skipped":[]}})",
  };
  for (const char* in : valid) {
    auto parsed = Parse(in);
    ASSERT_TRUE(parsed.ok()) << in;
    auto fromTree = SourceOfValue(*parsed);
    std::string text = ReadThrough(*SourceOfText(in)), tree = ReadThrough(*fromTree);
    EXPECT_EQ(text, tree) << in;
    // Without the skipped members the rebuilt value is the parsed one.
    if (std::string_view(in).find("skipped") == std::string_view::npos) {
      EXPECT_EQ(text, Write(*parsed)) << in;
    }
  }
  EXPECT_EQ(ReadThrough(*SourceOfText(R"({"a":1,"skipped":[{}],"a":2})")), R"({"a":2})");

  // Syntax errors read as Parse gives them, also in what is skipped, and
  // before an error of the reader's own.
  const char* invalid[] = {"", "{", "[1,", "x", "{1:2}", "[1 2]", R"({"a" 1})", R"({"a":1 "b":2})", "1 2", "01",
                           "-x", "1.x", "trux", "nul", "\"a\nb\"", R"("\q")", R"("\ud800\u12x4")",
                           R"([1,{"a":[2,]}])", R"({"skipped":[1 2]})", R"({"skipped":{"a":tru}})", "[1,]", "{,}",
                           R"({"a":1,})", "[[[1]]"};
  for (const char* in : invalid) {
    EXPECT_EQ(ReadThrough(*SourceOfText(in)), ParseResult(in)) << in;
    EXPECT_EQ(Check(in).Text(), ParseResult(in).substr(7)) << in;
    auto late = SourceOfText(in);
    (void)late->Peek();
    EXPECT_EQ("ERROR: " + late->Finish(support::Error::New("a reader's error")).Text(), ParseResult(in)) << in;
  }
  auto valid_text = SourceOfText("[1]");
  EXPECT_EQ(valid_text->Finish(support::Error::New("a reader's error")).Text(), "a reader's error");
  ParseOptions shallow;
  shallow.max_depth = 2;
  EXPECT_EQ(ReadThrough(*SourceOfText("[[[1]]]", shallow)), "ERROR: exceeded max depth");
  EXPECT_EQ(ReadThrough(*SourceOfText(R"({"skipped":[[1]]})", shallow)), "ERROR: exceeded max depth");

  // The first value of a stream, as ParseFirst reads it.
  EXPECT_EQ(ReadThrough(*SourceOfText(" {\"a\":1}\n{\"a\":2}", {}, true)), R"({"a":1})");
  EXPECT_EQ(ReadThrough(*SourceOfText("{\"a\":", {}, true)), "ERROR: unexpected end of JSON input");
}

// A tree taken within a limit costs at least what TreeCost counts of it;
// past the limit it is null, yet read to its end, so reading goes on after
// it.
// Shares take from one limit and give back what they took as they end.
TEST(JsonTest, MemoryBudgetSharesTakeFromOneLimit) {
  json::MemoryBudget budget(1 << 20);
  {
    json::MemoryBudget::Share a(budget);
    json::MemoryBudget::Share b(budget);
    EXPECT_TRUE(a.Take(600 << 10));
    EXPECT_FALSE(b.Take(600 << 10));
    EXPECT_EQ(b.taken(), 0u);
    EXPECT_TRUE(b.Take(300 << 10));
    EXPECT_FALSE(b.Take(200 << 10));
    a.Give(300 << 10);
    EXPECT_EQ(a.taken(), size_t{300} << 10);
    EXPECT_TRUE(b.Take(200 << 10));
    budget.Raise(1 << 20);
    EXPECT_TRUE(a.Take(1 << 20));
    EXPECT_LE(budget.used(), budget.limit());
  }
  EXPECT_EQ(budget.used(), 0u);
  EXPECT_EQ(budget.limit(), size_t{2} << 20);
}

TEST(JsonTest, TakeWithinCountsTheTreeAndStopsPastItsLimit) {
  const char* values[] = {
      "0", R"("short")", R"("a text longer than fifteen bytes")", "[]", "{}", "[0,0,0,[1,[2]]]",
      R"({"k":"v","a key longer than fifteen":[{},{"x":1}],"k":2})", R"([{"a":[0,1,2,3,4,5,6,7,8,9]},"x"])",
  };
  for (const char* v : values) {
    SCOPED_TRACE(v);
    auto parsed = Parse(v);
    ASSERT_TRUE(parsed.ok());
    const size_t want = TreeCost(*parsed);
    size_t cost = 0;
    EXPECT_EQ(SourceOfValue(*parsed)->TakeWithin(0, &cost), *parsed);
    EXPECT_EQ(cost, want);
    const std::string text = std::string("[") + v + R"(,"after"])";
    // What the parser takes to build it, with no limit, then at and under that.
    std::optional<size_t> built;
    for (size_t limit : {size_t{0}, size_t{1}, size_t{2}, size_t{3}}) {
      if (built) limit = limit == 1 ? *built : limit == 2 ? *built - (*built > 0) : 1;
      auto src = SourceOfText(text);
      src->Enter();
      ASSERT_TRUE(src->NextElement());
      Value got = src->TakeWithin(limit, &cost);
      if (!built) built = cost;
      if (!limit || cost <= limit) {
        EXPECT_EQ(got, *parsed);
        EXPECT_GE(cost, want);
        EXPECT_EQ(cost, *built);
      } else {
        EXPECT_TRUE(got.is_null());
        EXPECT_GT(cost, limit);
      }
      ASSERT_TRUE(src->NextElement());
      EXPECT_EQ(src->Text(), "after");
      EXPECT_FALSE(src->NextElement());
      EXPECT_FALSE(src->Finish({}));
    }
  }
  // A syntax error after the limit is still the error reported.
  auto src = SourceOfText("[1,2,3,x]");
  size_t cost = 0;
  EXPECT_TRUE(src->TakeWithin(1, &cost).is_null());
  EXPECT_EQ(src->Finish({}).Text(), "invalid character 'x' looking for beginning of value");
}

TEST(JsonTest, GoTypeNames) {
  EXPECT_STREQ(Value().go_type_name(), "<nil>");
  EXPECT_STREQ(Value(1).go_type_name(), "float64");
  EXPECT_STREQ(Value("s").go_type_name(), "string");
  EXPECT_STREQ(Value(true).go_type_name(), "bool");
  EXPECT_STREQ(Value::EmptyArray().go_type_name(), "[]interface {}");
  EXPECT_STREQ(Value::EmptyObject().go_type_name(), "map[string]interface {}");
  EXPECT_STREQ(Value().go_decode_kind(), "null");
  EXPECT_STREQ(Value(1).go_decode_kind(), "number");
  EXPECT_STREQ(Value(false).go_decode_kind(), "bool");
  EXPECT_STREQ(Value::EmptyArray().go_decode_kind(), "array");
  EXPECT_STREQ(Value::EmptyObject().go_decode_kind(), "object");
}

TEST(JSONTest, UnmarshalTypeErrorText) {
  EXPECT_EQ(UnmarshalTypeError("array", "platform.jwtClaims").Text(),
            "json: cannot unmarshal array into Go value of type platform.jwtClaims");
  EXPECT_EQ(UnmarshalTypeError("number 1.5", "int64", "jwtClaims.exp").Text(),
            "json: cannot unmarshal number 1.5 into Go struct field jwtClaims.exp of type int64");
}

}  // namespace
}  // namespace json
