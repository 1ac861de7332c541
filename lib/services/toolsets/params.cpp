// Tool-call argument readers.
#include "lib/services/toolsets/params.h"

#include <cmath>

#include "lib/json/json.h"
#include "lib/support/text.h"

namespace toolsets {

namespace {

// How one parameter kind is read from a JSON value.
template <class T>
struct Kind;

// Each specialization supplies the four pieces that RequiredParam and OptionalParam share: the
// kind's name for error texts, the type check, the extraction and the zero test. Both readers call
// Get only after Is has passed, so Get can rely on the JSON type. A further kind needs all four
// members.
template <>
struct Kind<std::string> {
  static constexpr const char* kName = "string";
  static bool Is(const json::Value& v) { return v.is_string(); }
  static std::string Get(const json::Value& v) { return v.as_string(); }
  static bool IsZero(const std::string& v) { return v.empty(); }
};

template <>
struct Kind<bool> {
  static constexpr const char* kName = "bool";
  static bool Is(const json::Value& v) { return v.is_bool(); }
  static bool Get(const json::Value& v) { return v.as_bool(); }
  static bool IsZero(bool v) { return !v; }
};

template <>
struct Kind<double> {
  // This name goes word for word into the error texts, and params_test.cpp compares them exactly,
  // so writing "double" here would change the messages callers see.
  static constexpr const char* kName = "float64";
  static bool Is(const json::Value& v) { return v.is_number(); }
  static double Get(const json::Value& v) { return v.as_double(); }
  static bool IsZero(double v) { return v == 0; }  // -0 included
};

// The argument of that name, or nullptr when there is none (also when the
// arguments are not an object).
const json::Value* argument(const mcp::CallToolRequest& request, const std::string& name) {
  if (!request.arguments.is_object()) return nullptr;
  return request.arguments.find(name);
}

support::Error missing(const std::string& name) {
  return support::Error::New("missing required parameter: " + name);
}

}  // namespace

template <class T>
support::Expected<T> RequiredParam(const mcp::CallToolRequest& request, const std::string& name) {
  const json::Value* v = argument(request, name);
  if (v == nullptr) return missing(name);
  // The type is checked before the zero value, so {"p":null} and {"p":5} read as text report a
  // wrong type, while {"p":""} gets as far as the zero test and reports a missing parameter.
  if (!Kind<T>::Is(*v)) {
    return support::Error::New("parameter " + name + " is not of type " + Kind<T>::kName);
  }
  T value = Kind<T>::Get(*v);
  // Because false is the zero value of bool, RequiredParam<bool> can only succeed with true.
  if (Kind<T>::IsZero(value)) return missing(name);
  return value;
}

template <class T>
support::Expected<std::optional<T>> OptionalParam(const mcp::CallToolRequest& request, const std::string& name) {
  const json::Value* v = argument(request, name);
  if (v == nullptr) return std::optional<T>();
  // Being optional does not excuse a wrong type: a member that is present with another kind, null
  // included, fails instead of counting as absent.
  if (!Kind<T>::Is(*v)) {
    return support::Error::New("parameter " + name + " (" + v->go_type_name() + ") is not of type " +
                               Kind<T>::kName);
  }
  T value = Kind<T>::Get(*v);
  if (Kind<T>::IsZero(value)) return std::optional<T>();
  return std::optional<T>(std::move(value));
}

// The template bodies live in this file and the header declares these instantiations extern, so
// another T needs a Kind specialization, a line here and a matching extern line in the header.
template support::Expected<std::string> RequiredParam<std::string>(const mcp::CallToolRequest&, const std::string&);
template support::Expected<bool> RequiredParam<bool>(const mcp::CallToolRequest&, const std::string&);
template support::Expected<double> RequiredParam<double>(const mcp::CallToolRequest&, const std::string&);
template support::Expected<std::optional<std::string>> OptionalParam<std::string>(const mcp::CallToolRequest&,
                                                                                   const std::string&);
template support::Expected<std::optional<bool>> OptionalParam<bool>(const mcp::CallToolRequest&, const std::string&);
template support::Expected<std::optional<double>> OptionalParam<double>(const mcp::CallToolRequest&,
                                                                         const std::string&);

namespace {

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The 36-character form: hex digits with hyphens after the 8th, 12th, 16th
// and 20th digit.
bool isHyphenated(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); i++) {
    // The indexes count the hyphens already passed: 8 digits put the first at 8, 12 digits plus
    // one hyphen put the next at 13, then 16 + 2 = 18 and 20 + 3 = 23.
    bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? s[i] != '-' : !isHex(s[i])) return false;
  }
  return true;
}

}  // namespace

// The length alone picks the form to check, since the four accepted lengths differ. Every substr
// below therefore stays in range, and isHyphenated gets exactly 36 characters from each case that
// calls it.
bool IsUuidText(const std::string& text) {
  std::string_view s = text;
  switch (s.size()) {
    case 36:
      return isHyphenated(s);
    case 38:  // {uuid} or any other one-character wrapping
      return isHyphenated(s.substr(1, 36));
    case 45:
      // The prefix takes 9 characters and the hyphenated form 36, together 45. The prefix is
      // compared without regard to case, so "URN:UUID:" passes as well.
      return support::EqualFold(s.substr(0, 9), "urn:uuid:") && isHyphenated(s.substr(9));
    case 32:
      for (char c : s) {
        if (!isHex(c)) return false;
      }
      return true;
    default:
      return false;
  }
}

support::Expected<std::string> RequiredUuidParam(const mcp::CallToolRequest& request, const std::string& name) {
  // Reading through RequiredParam first means an empty text is reported as missing and a number as
  // a wrong type; only a non-empty string can reach the format error.
  auto value = RequiredParam<std::string>(request, name);
  if (!value.ok()) return value.error();
  if (!IsUuidText(*value)) return support::Error::New("invalid " + name + " format");
  return value;
}

int32_t TruncateToInt32(double value) {
  double t = std::trunc(value);
  // The range test must come before the cast, because converting an out-of-range double to an
  // integer is undefined behavior. It looks at the truncated value, so 2147483647.9 becomes
  // 2147483647 and fits, while 2147483648 gives INT32_MIN. The test is negated so that NaN, for
  // which both comparisons are false, is caught too.
  if (!(t >= -2147483648.0 && t <= 2147483647.0)) return INT32_MIN;  // NaN falls here too
  return static_cast<int32_t>(t);
}

// The upper bound is strict here, unlike in TruncateToInt32, because 2^63 - 1 has no exact double:
// written as a double it would round up to 2^63, which does not fit.
int64_t TruncateToInt64(double value) {
  double t = std::trunc(value);
  // 2^63 itself is out of range; -2^63 is the one value that fits exactly.
  if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0)) return INT64_MIN;
  return static_cast<int64_t>(t);
}

support::Expected<std::optional<double>> OptionalTruncatedParam(const mcp::CallToolRequest& request,
                                                                const std::string& name) {
  auto value = OptionalParam<double>(request, name);
  // A failure and an empty optional are passed on as they are; past this line the double inside
  // can be dereferenced.
  if (!value.ok() || !value->has_value()) return value;
  double t = std::trunc(**value);
  // OptionalParam has already dropped an exact 0. This second test drops what only becomes 0 by
  // truncation, such as 1e-9.
  if (t == 0) return std::optional<double>();  // -0 from -0.5 included
  return std::optional<double>(t);
}

support::Expected<std::optional<int32_t>> OptionalInt32Param(const mcp::CallToolRequest& request,
                                                             const std::string& name) {
  auto value = OptionalTruncatedParam(request, name);
  if (!value.ok()) return value.error();
  if (!value->has_value()) return std::optional<int32_t>();
  // The number is already whole and not 0 at this point, so the call only adds the int32 range
  // rule: 7.9 arrives as 7 and stays 7, 3e10 becomes -2147483648. A returned value is therefore
  // never 0.
  return std::optional<int32_t>(TruncateToInt32(**value));
}

support::Expected<std::optional<int32_t>> OptionalValueInt32Param(const mcp::CallToolRequest& request,
                                                                  const std::string& name) {
  // OptionalParam tests the raw double for zero, so 0.5 passes as a value and is cut to 0 only in
  // the last line. Going through OptionalTruncatedParam instead would turn it into no value.
  auto value = OptionalParam<double>(request, name);
  if (!value.ok()) return value.error();
  if (!value->has_value()) return std::optional<int32_t>();
  return std::optional<int32_t>(TruncateToInt32(**value));
}

}  // namespace toolsets
