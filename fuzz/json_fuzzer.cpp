// Fuzz target for the JSON reader and writer: no input may crash them,
// whatever reads back must write the same text twice, and a text source must
// accept, refuse and step through exactly what Parse does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/json/json.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  json::ParseOptions opts;
  opts.max_depth = 512;
  auto v = json::Parse(text, opts);
  auto src = json::SourceOfText(text, opts);
  json::Value read = rebuild(*src);
  auto err = src->Finish({});
  if (v.ok() == static_cast<bool>(err)) std::abort();
  if (json::Check(text, opts).Text() != err.Text()) std::abort();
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
