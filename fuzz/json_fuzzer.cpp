// Fuzz target for the JSON reader and writer: no input may crash them,
// whatever reads back must write the same text twice, a text source must
// accept, refuse and step through exactly what Parse does (also taking a
// tree within a memory limit), and any bytes written as a string read back
// as their valid UTF-8, with nothing left raw that must be escaped.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/json/json.h"
#include "lib/support/utf8.h"

namespace {

json::Value rebuild(json::Source& src) {
  switch (src.Peek()) {
    case json::Kind::Null: src.Skip(); return json::Value();
    case json::Kind::Bool: return json::Value(src.Bool());
    case json::Kind::Number: return json::Value::NumberText(src.Text());
    case json::Kind::String: return json::Value(src.Text());
    case json::Kind::Array: {
      json::Array a;
      src.Enter();
      while (src.NextElement()) a.push_back(rebuild(src));
      return json::Value(std::move(a));
    }
    case json::Kind::Object: {
      json::Value o = json::Value::EmptyObject();
      std::string key;
      src.Enter();
      while (src.NextMember(key)) o.set(key, rebuild(src));
      return o;
    }
  }
  return json::Value();
}

void checkQuoted(std::string_view raw) {
  for (bool html : {true, false}) {
    const std::string quoted = json::QuoteString(raw, html);
    auto back = json::Parse(quoted);
    if (!back.ok() || !back->is_string() || back->as_string() != support::ToValidUTF8(raw)) std::abort();
    for (size_t i = 1; i + 1 < quoted.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(quoted[i]);
      if (c < 0x20 || (html && (c == '<' || c == '>' || c == '&'))) std::abort();
      auto at = [&](size_t k) { return static_cast<unsigned char>(quoted[k]); };
      if (c == 0xe2 && i + 2 < quoted.size() && at(i + 1) == 0x80 && (at(i + 2) & 0xfe) == 0xa8)
        std::abort();  // U+2028 or U+2029 left raw
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  checkQuoted(text);
  json::ParseOptions opts;
  opts.max_depth = 512;
  auto v = json::Parse(text, opts);
  auto src = json::SourceOfText(text, opts);
  json::Value read = rebuild(*src);
  auto err = src->Finish({});
  if (v.ok() == static_cast<bool>(err)) std::abort();
  if (json::Check(text, opts).Text() != err.Text()) std::abort();
  // Taken within a limit: the same errors, and the same tree when it fits,
  // costing at least what it holds; past the limit null, still read through.
  const size_t limit = size ? size_t{data[0]} * 8 : 0;
  size_t cost = 0;
  auto limited = json::SourceOfText(text, opts);
  json::Value taken = limited->TakeWithin(limit, &cost);
  if (limited->Finish({}).Text() != err.Text()) std::abort();
  if (v.ok()) {
    const bool fits = !limit || cost <= limit;
    if (fits ? !(taken == *v) || cost < json::TreeCost(*v) : !taken.is_null()) std::abort();
  }
  if (!v.ok()) {
    if (v.error().Text() != err.Text()) std::abort();
    return 0;
  }
  if (json::Write(read) != json::Write(*v)) std::abort();
  for (bool html : {true, false}) {
    std::string once = json::Write(*v, {.escape_html = html, .sort_keys = false});
    auto again = json::Parse(once, opts);
    if (!again.ok()) std::abort();
    if (json::Write(*again, {.escape_html = html, .sort_keys = false}) != once) std::abort();
  }
  json::Write(*v, {.escape_html = true, .sort_keys = true});
  return 0;
}
