// Table tests of the tool-call argument readers.
#include "lib/services/toolsets/params.h"

#include <gtest/gtest.h>

#include <cmath>

namespace toolsets {
namespace {

// The text may hold any JSON, not just an object, so the tables can also cover arguments that are
// a list or null. If it does not parse, the failure is recorded with the text and the arguments
// keep their default.
mcp::CallToolRequest requestWith(const char* argumentsJSON) {
  mcp::CallToolRequest r;
  r.name = "t";
  auto v = json::Parse(argumentsJSON);
  EXPECT_TRUE(v.ok()) << argumentsJSON;
  if (v.ok()) r.arguments = *v;
  return r;
}

// Renders an outcome as one text so every reader fits one table.
template <class T>
std::string show(const support::Expected<T>& r) {
  // The prefixes "error: " and "value: " and the bare word "none" keep the three outcomes apart,
  // so a reader that fails cannot match a row expecting a value.
  if (!r.ok()) return "error: " + r.error().Text();
  // These branches must be if constexpr: the ones not taken are discarded for the given T, whereas
  // a plain if would have to compile "value: " + *r for bool and double as well.
  if constexpr (std::is_same_v<T, std::string>) {
    return "value: " + *r;
  } else if constexpr (std::is_same_v<T, bool>) {
    return *r ? "value: true" : "value: false";
  } else if constexpr (std::is_same_v<T, double>) {
    // Numbers go through json::Write for their short JSON form, 2.5 or 1e+300; std::to_string
    // would print 2.500000.
    return "value: " + json::Write(json::Value(*r));
  } else {
    // What remains here is T as an optional: *r is the optional itself and **r the value inside
    // it, so emptiness has to be tested before the second dereference.
    if (!r->has_value()) return "none";
    using V = typename T::value_type;
    if constexpr (std::is_same_v<V, std::string>) return "value: " + **r;
    else if constexpr (std::is_same_v<V, bool>) return **r ? "value: true" : "value: false";
    else if constexpr (std::is_same_v<V, double>) return "value: " + json::Write(json::Value(**r));
    else return "value: " + std::to_string(**r);
  }
}

// One row of the table: the reader name is matched by run, the arguments are parsed by
// requestWith, and the wanted text is in the form that show produces. The parameter read is "p" in
// every row.
struct Case {
  const char* reader;
  const char* arguments;
  const char* want;
};

// The readers return different types, so they cannot share one function pointer column. Naming
// them by text and rendering each result with show brings them all to std::string. A new reader
// needs a line here before a row can name it.
std::string run(const std::string& reader, const mcp::CallToolRequest& req) {
  if (reader == "RequiredParam<string>") return show(RequiredParam<std::string>(req, "p"));
  if (reader == "RequiredParam<bool>") return show(RequiredParam<bool>(req, "p"));
  if (reader == "RequiredParam<double>") return show(RequiredParam<double>(req, "p"));
  if (reader == "OptionalParam<string>") return show(OptionalParam<std::string>(req, "p"));
  if (reader == "OptionalParam<bool>") return show(OptionalParam<bool>(req, "p"));
  if (reader == "OptionalParam<double>") return show(OptionalParam<double>(req, "p"));
  if (reader == "RequiredUuidParam") return show(RequiredUuidParam(req, "p"));
  if (reader == "OptionalInt32Param") return show(OptionalInt32Param(req, "p"));
  if (reader == "OptionalTruncatedParam") return show(OptionalTruncatedParam(req, "p"));
  if (reader == "OptionalValueInt32Param") return show(OptionalValueInt32Param(req, "p"));
  // A misspelled reader name is reported as a failure of its own. The empty text returned
  // afterwards matches no row, as every wanted text is non-empty.
  ADD_FAILURE() << "unknown reader " << reader;
  return "";
}

// The rows pin the exact message texts as well as the values. Several inputs are repeated across
// readers to show where they differ: -0.5 is "none" for OptionalInt32Param, which truncates before
// testing for zero, but "value: 0" for OptionalValueInt32Param, which tests first. Likewise 1e300
// keeps its value in OptionalTruncatedParam, which has no range limit, while 3e10 becomes
// -2147483648 in both int32 readers.
TEST(Params, Table) {
  // The rejected UUID rows each reach a different check in IsUuidText. The one ending in
  // 42661417400 has 35 characters, so no form has its length; "x" stands at index 8 where a hyphen
  // is due; "g" is not a hex digit; "urn:uuix:" keeps the total at 45 and so fails on the prefix
  // itself. The empty text and the number 7 never get that far and give RequiredParam's messages.
  // Around the int32 limit, 2147483647.9 still fits after truncation and 2147483648 is the first
  // whole number that does not.
  const Case cases[] = {
      // Required text.
      {"RequiredParam<string>", R"({"p":"abc"})", "value: abc"},
      {"RequiredParam<string>", R"({})", "error: missing required parameter: p"},
      {"RequiredParam<string>", R"({"p":""})", "error: missing required parameter: p"},
      {"RequiredParam<string>", R"({"p":5})", "error: parameter p is not of type string"},
      {"RequiredParam<string>", R"({"p":null})", "error: parameter p is not of type string"},
      {"RequiredParam<string>", R"(["p"])", "error: missing required parameter: p"},
      {"RequiredParam<string>", R"(null)", "error: missing required parameter: p"},
      {"RequiredParam<string>", R"({"P":"x"})", "error: missing required parameter: p"},
      // Required boolean.
      {"RequiredParam<bool>", R"({"p":true})", "value: true"},
      {"RequiredParam<bool>", R"({"p":false})", "error: missing required parameter: p"},
      {"RequiredParam<bool>", R"({"p":"true"})", "error: parameter p is not of type bool"},
      // Required number.
      {"RequiredParam<double>", R"({"p":2.5})", "value: 2.5"},
      {"RequiredParam<double>", R"({"p":0})", "error: missing required parameter: p"},
      {"RequiredParam<double>", R"({"p":-0.0})", "error: missing required parameter: p"},
      {"RequiredParam<double>", R"({"p":"5"})", "error: parameter p is not of type float64"},
      {"RequiredParam<double>", R"({"p":{}})", "error: parameter p is not of type float64"},
      // Optional text.
      {"OptionalParam<string>", R"({})", "none"},
      {"OptionalParam<string>", R"({"p":""})", "none"},
      {"OptionalParam<string>", R"({"p":"x"})", "value: x"},
      {"OptionalParam<string>", R"({"p":[1]})", "error: parameter p ([]interface {}) is not of type string"},
      {"OptionalParam<string>", R"({"p":{"a":1}})",
       "error: parameter p (map[string]interface {}) is not of type string"},
      {"OptionalParam<string>", R"([1,2])", "none"},
      // Optional boolean.
      {"OptionalParam<bool>", R"({"p":false})", "none"},
      {"OptionalParam<bool>", R"({"p":true})", "value: true"},
      {"OptionalParam<bool>", R"({"p":1})", "error: parameter p (float64) is not of type bool"},
      // Optional number.
      {"OptionalParam<double>", R"({"p":"5"})", "error: parameter p (string) is not of type float64"},
      {"OptionalParam<double>", R"({"p":null})", "error: parameter p (<nil>) is not of type float64"},
      {"OptionalParam<double>", R"({"p":true})", "error: parameter p (bool) is not of type float64"},
      {"OptionalParam<double>", R"({"p":0})", "none"},
      {"OptionalParam<double>", R"({"p":-0.0})", "none"},
      {"OptionalParam<double>", R"({"p":1e3})", "value: 1000"},
      // UUID forms.
      {"RequiredUuidParam", R"({"p":"123e4567-e89b-12d3-a456-426614174000"})",
       "value: 123e4567-e89b-12d3-a456-426614174000"},
      {"RequiredUuidParam", R"({"p":"123E4567-E89B-12D3-A456-426614174000"})",
       "value: 123E4567-E89B-12D3-A456-426614174000"},
      {"RequiredUuidParam", R"({"p":"{123e4567-e89b-12d3-a456-426614174000}"})",
       "value: {123e4567-e89b-12d3-a456-426614174000}"},
      {"RequiredUuidParam", R"({"p":"x123e4567-e89b-12d3-a456-426614174000y"})",
       "value: x123e4567-e89b-12d3-a456-426614174000y"},
      {"RequiredUuidParam", R"({"p":"URN:UUID:123e4567-e89b-12d3-a456-426614174000"})",
       "value: URN:UUID:123e4567-e89b-12d3-a456-426614174000"},
      {"RequiredUuidParam", R"({"p":"123e4567e89b12d3a456426614174000"})", "value: 123e4567e89b12d3a456426614174000"},
      {"RequiredUuidParam", R"({"p":"123e4567-e89b-12d3-a456-42661417400"})", "error: invalid p format"},
      {"RequiredUuidParam", R"({"p":"123e4567xe89b-12d3-a456-426614174000"})", "error: invalid p format"},
      {"RequiredUuidParam", R"({"p":"g23e4567-e89b-12d3-a456-426614174000"})", "error: invalid p format"},
      {"RequiredUuidParam", R"({"p":"urn:uuix:123e4567-e89b-12d3-a456-426614174000"})", "error: invalid p format"},
      {"RequiredUuidParam", R"({"p":"../../x"})", "error: invalid p format"},
      {"RequiredUuidParam", R"({"p":""})", "error: missing required parameter: p"},
      {"RequiredUuidParam", R"({"p":7})", "error: parameter p is not of type string"},
      // Truncated numbers: a fraction that truncates to 0 is no value.
      {"OptionalTruncatedParam", R"({"p":2.7})", "value: 2"},
      {"OptionalTruncatedParam", R"({"p":-3.2})", "value: -3"},
      {"OptionalTruncatedParam", R"({"p":1e-9})", "none"},
      {"OptionalTruncatedParam", R"({"p":-0.5})", "none"},
      {"OptionalTruncatedParam", R"({"p":1e300})", "value: 1e+300"},
      {"OptionalTruncatedParam", R"({"p":"3"})", "error: parameter p (string) is not of type float64"},
      // int32 rules.
      {"OptionalInt32Param", R"({"p":7.9})", "value: 7"},
      {"OptionalInt32Param", R"({"p":-7.9})", "value: -7"},
      {"OptionalInt32Param", R"({"p":3e10})", "value: -2147483648"},
      {"OptionalInt32Param", R"({"p":-3e10})", "value: -2147483648"},
      {"OptionalInt32Param", R"({"p":2147483647})", "value: 2147483647"},
      {"OptionalInt32Param", R"({"p":2147483647.9})", "value: 2147483647"},
      {"OptionalInt32Param", R"({"p":2147483648})", "value: -2147483648"},
      {"OptionalInt32Param", R"({"p":-2147483648.5})", "value: -2147483648"},
      {"OptionalInt32Param", R"({"p":1e400})", "value: -2147483648"},
      {"OptionalInt32Param", R"({"p":0.4})", "none"},
      {"OptionalInt32Param", R"({"p":-0.5})", "none"},
      {"OptionalInt32Param", R"({"p":0})", "none"},
      {"OptionalInt32Param", R"({})", "none"},
      {"OptionalInt32Param", R"({"p":"3"})", "error: parameter p (string) is not of type float64"},
      // The value first, then truncated: only absent and 0 are no value.
      {"OptionalValueInt32Param", R"({})", "none"},
      {"OptionalValueInt32Param", R"({"p":0})", "none"},
      {"OptionalValueInt32Param", R"({"p":-0.0})", "none"},
      {"OptionalValueInt32Param", R"({"p":0.5})", "value: 0"},
      {"OptionalValueInt32Param", R"({"p":-0.5})", "value: 0"},
      {"OptionalValueInt32Param", R"({"p":1e-9})", "value: 0"},
      {"OptionalValueInt32Param", R"({"p":-1e-9})", "value: 0"},
      {"OptionalValueInt32Param", R"({"p":2.9})", "value: 2"},
      {"OptionalValueInt32Param", R"({"p":-3.2})", "value: -3"},
      {"OptionalValueInt32Param", R"({"p":3e10})", "value: -2147483648"},
      {"OptionalValueInt32Param", R"({"p":"3"})", "error: parameter p (string) is not of type float64"},
      {"OptionalValueInt32Param", R"({"p":null})", "error: parameter p (<nil>) is not of type float64"},
  };
  for (const Case& c : cases) {
    // All rows share one assertion, so without this trace a failure would not say which reader and
    // arguments it belongs to.
    SCOPED_TRACE(std::string(c.reader) + " " + c.arguments);
    // EXPECT lets the remaining rows run after a mismatch. Since run returns a std::string, the
    // comparison with the char pointer is by content, not by address.
    EXPECT_EQ(run(c.reader, requestWith(c.arguments)), c.want);
  }
}

// Both edges of the range expect INT64_MIN but get there differently: -2^63 passes the range test
// and is cast exactly, while 2^63 fails it and takes the fallback, as 1e300, -1e300 and NaN do.
TEST(TruncateToInt64, TowardZeroAndOutOfRangeAsTheLowest) {
  // The input 9007199254740993 is 2^53 + 1, which a double cannot hold. The literal is already
  // rounded to 9007199254740992 before the call, so that row shows the cast adding no further
  // change.
  const struct {
    double in;
    int64_t want;
  } cases[] = {
      {2.7, 2},
      {-2.7, -2},
      {9007199254740993.0, 9007199254740992},
      {-9223372036854775808.0, INT64_MIN},
      {9223372036854775808.0, INT64_MIN},
      {1e300, INT64_MIN},
      {-1e300, INT64_MIN},
      {std::nan(""), INT64_MIN},
  };
  for (const auto& c : cases) {
    // The trace prints the input, which tells apart the several rows that all expect INT64_MIN.
    SCOPED_TRACE(c.in);
    EXPECT_EQ(TruncateToInt64(c.in), c.want);
  }
}

}  // namespace
}  // namespace toolsets
