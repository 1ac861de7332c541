// Parameter, media-type, body and multipart writers of the request path.
#include "lib/services/jorv/api/utils.h"

#include <fcntl.h>
#include <re2/re2.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <random>

#include "lib/logging/rotating_file.h"
#include "lib/support/sniff.h"
#include "lib/support/text.h"

namespace jorv_service::api {

namespace {

using K = Value::Kind;

// "os.File value" for a *os.File: the writer reaches the record behind the
// reference.
std::string typeValueText(const Value& v) {
  const std::string& type = v.type();
  // Just readers lose the star: a reader of type "*os.File" gives "os.File value", while other
  // kinds keep their type name whole.
  bool behindReference = v.kind() == K::Reader && support::HasPrefix(type, "*");
  return (behindReference ? type.substr(1) : type) + " value";
}

// fmt's %v, for the kinds that have a plain text form.
std::string defaultText(const Value& v) {
  switch (v.kind()) {
    case K::Nil:
      return "<nil>";
    case K::Bool:
      return v.as_bool() ? "true" : "false";
    case K::Int:
      return std::to_string(v.as_int());
    case K::Uint:
      return std::to_string(v.as_uint());
    case K::Float:
      // The width matters: 1e39 held as a 32-bit float prints as "+Inf", as a 64-bit one it does
      // not.
      return support::FormatFloatG(v.as_float(), v.bits());
    case K::String:
      return v.as_string();
    case K::Bytes: {
      std::string out = "[";
      for (size_t i = 0; i < v.as_string().size(); ++i) {
        // Without the unsigned cast, a byte of 255 could print as -1 where char is signed. The
        // bytes 7 and 255 give "[7 255]".
        out += (i ? " " : "") + std::to_string(static_cast<unsigned char>(v.as_string()[i]));
      }
      return out + "]";
    }
    case K::Pointer:
      // Reached for references nested in lists or maps, since parameterValueToString handles an
      // outer reference itself. A reference to 5 gives "&5".
      return v.null() ? "<nil>" : "&" + defaultText(v.elems().front());
    case K::List:
    case K::Array: {
      std::string out = "[";
      for (size_t i = 0; i < v.elems().size(); ++i) out += (i ? " " : "") + defaultText(v.elems()[i]);
      return out + "]";
    }
    case K::Map: {
      // Sorts a copy, which leaves the value's own entry order alone. Entries b=2, a=1 give
      // "map[a:1 b:2]".
      auto entries = v.entries();
      std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      std::string out = "map[";
      for (size_t i = 0; i < entries.size(); ++i) {
        out += (i ? " " : "") + entries[i].first + ":" + defaultText(entries[i].second);
      }
      return out + "]";
    }
    case K::Time:
      return support::FormatRFC3339Nano(v.time());
    case K::Model:
    case K::Record:
    case K::Reader:
    case K::Other:
      break;
  }
  return typeValueText(v);
}

// With "csv", "a" and then "b" leave the one value "a,b". An empty first value is not joined: ""
// and then "c" leave two values. Any other format appends.
void store(QueryValues& query, const std::string& key, std::string text, std::string_view collection) {
  auto it = query.find(key);
  if (collection == "csv" && it != query.end() && !it->second.empty() && !it->second.front().empty()) {
    it->second = {it->second.front() + "," + text};
    return;
  }
  query[key].push_back(std::move(text));
}

// Overwrites, so a list of 1 and 2 written to a header leaves "2". The unused last parameter gives
// both overloads the same shape, which addParameter needs to call either one.
void store(HeaderParams& headers, const std::string& key, std::string text, std::string_view) {
  headers[key] = std::move(text);
}

// Kinds with a single text set it and reach the store() call at the end; composite kinds recurse
// with an extended key and return. With "deepObject", the map {x: ["1", "2"]} under k becomes
// k[x][0]=1 and k[x][1]=2.
template <class Target>
void addParameter(Target& target, const std::string& key, const Value& v, std::string_view style,
                  std::string_view collection) {
  std::string text;
  switch (v.kind()) {
    case K::Nil:
      text = "null";
      break;
    case K::Bool:
    case K::Int:
    case K::Uint:
    case K::String:
      text = defaultText(v);
      break;
    case K::Float:
      // The width is fixed at 32 bits whatever the value's own: 3.141592653589793 becomes
      // "3.1415927" and 1e39 becomes "+Inf".
      text = support::FormatFloatShortest(v.as_float(), 32);
      break;
    case K::Time:
      text = support::FormatRFC3339Nano(v.time());
      break;
    case K::Pointer:
      // A reference to nothing is written as no value at all.
      if (v.null()) {
        text = "null";
        break;
      }
      addParameter(target, key, v.elems().front(), style, collection);
      return;
    case K::Bytes:
    case K::List: {
      // A null or empty list writes no key at all, unlike a null reference, which writes "null".
      if (v.null()) return;
      std::vector<Value> bytes;
      if (v.kind() == K::Bytes) {
        // Boxes each byte as a uint8 value so that bytes take the same path as list elements.
        for (unsigned char b : v.as_string()) bytes.push_back(Value::Uint(b, "uint8"));
      }
      const std::vector<Value>& elems = v.kind() == K::Bytes ? bytes : v.elems();
      for (size_t i = 0; i < elems.size(); ++i) {
        // Without "deepObject" the elements share one key, and store() decides whether they add
        // up, join or overwrite.
        std::string elemKey = style == "deepObject" ? key + "[" + std::to_string(i) + "]" : key;
        addParameter(target, elemKey, elems[i], style, collection);
      }
      return;
    }
    case K::Map:
      if (v.null()) return;
      for (const auto& [k, e] : v.entries()) addParameter(target, key + "[" + k + "]", e, style, collection);
      return;
    case K::Model: {
      // A model is written as the map it converts to, so its keys take the form k[operand1]. If
      // the conversion fails, no parameter is added.
      auto map = v.model()->ToMap();
      if (!map) return;
      addParameter(target, key, Value::Map("interface {}", std::move(map.value())), style, collection);
      return;
    }
    case K::Array:
    case K::Record:
    case K::Reader:
    case K::Other:
      text = typeValueText(v);
      break;
  }
  store(target, key, std::move(text), collection);
}

// Compares the whole entry, so "application/json; charset=utf-8" does not count as JSON here.
bool holdsJSON(const std::vector<std::string>& types) {
  return std::any_of(types.begin(), types.end(),
                     [](const std::string& t) { return support::EqualFold(t, "application/json"); });
}

// Compiled once, on first use. It accepts "application/json", "TEXT/JSON" and suffixed types such
// as "application/vnd.api+json"; setBody uses a partial match, so parameters may follow.
const RE2& jsonCheck() {
  static const RE2 re("(?i:(?:application|text)/(?:[^;]+\\+)?json)");
  return re;
}

std::string escapeQuotes(std::string_view s) {
  // Backslashes go first; otherwise those added before quotes would be doubled too. The text a"b\c
  // becomes a\"b\\c.
  return support::ReplaceAll(support::ReplaceAll(s, "\\", "\\\\"), "\"", "\\\"");
}

}  // namespace

std::string parameterValueToString(const Value& value, std::string_view key) {
  // Outside references, `key` plays no part.
  if (value.kind() != K::Pointer) return defaultText(value);
  if (value.null() || value.elems().front().kind() != K::Model) return "";
  auto map = value.elems().front().model()->ToMap();
  if (!map) return "";
  for (const auto& [k, e] : map.value()) {
    if (k == key) return defaultText(e);
  }
  return "<nil>";
}

void parameterAddToHeaderOrQuery(QueryValues& target, const std::string& key, const Value& value,
                                 std::string_view style, std::string_view collection) {
  addParameter(target, key, value, style, collection);
}

void parameterAddToHeaderOrQuery(HeaderParams& target, const std::string& key, const Value& value,
                                 std::string_view style, std::string_view collection) {
  addParameter(target, key, value, style, collection);
}

std::string selectHeaderContentType(const std::vector<std::string>& types) {
  if (types.empty()) return "";
  if (holdsJSON(types)) return "application/json";
  return types.front();
}

std::string selectHeaderAccept(const std::vector<std::string>& types) {
  if (types.empty()) return "";
  if (holdsJSON(types)) return "application/json";
  std::string out;
  for (size_t i = 0; i < types.size(); ++i) out += (i ? "," : "") + types[i];
  return out;
}

// Null and empty differ: a list that is set but has no elements is not nil. Numbers, texts, bytes
// and models land in the default and are not nil even when zero.
bool IsNil(const Value& value) {
  switch (value.kind()) {
    case K::Nil:
      return true;
    case K::Pointer:
    case K::List:
    case K::Map:
    case K::Reader:
    case K::Other:
      return value.null();
    case K::Array:
      return value.zero();
    default:
      return false;
  }
}

// The order of the tests matters: texts and bytes are taken before the content type is looked at,
// so "raw" under a JSON type is sent unquoted.
support::Expected<std::string> setBody(const Value& body, std::string_view contentType) {
  std::string out;
  const bool textRef = body.kind() == K::Pointer && body.type() == "*string";
  if (body.kind() == K::Reader) {
    if (std::istream* in = body.reader()) {
      out.assign(std::istreambuf_iterator<char>(*in), std::istreambuf_iterator<char>());
      if (in->bad()) return support::Error::New("read body: input/output error");
    }
  } else if (body.kind() == K::Bytes || body.kind() == K::String) {
    out = body.as_string();
  } else if (textRef) {
    // A reference to no text has no bytes.
    if (!body.null()) out = body.elems().front().as_string();
  } else if (RE2::PartialMatch(contentType, jsonCheck())) {
    auto json = ToJSON(body);
    if (!json) return json.error();
    out = json::Write(json.value()) + "\n";
  }
  // One check covers unsupported combinations, null texts and empty bodies, since each leaves
  // `out` empty. A JSON body cannot end up here because of its line end.
  if (out.empty()) return support::Error::New("invalid body type " + std::string(contentType) + "\n");
  return out;
}

std::string detectContentType(const Value& body) {
  switch (body.kind()) {
    case K::Record:
    case K::Model:
    case K::Time:
    case K::Map:
    case K::Pointer:
    case K::Reader:
    case K::List:
      return "application/json; charset=utf-8";
    case K::Bytes:
      return support::DetectContentType(body.as_string());
    default:
      return "text/plain; charset=utf-8";
  }
}

MultipartWriter::MultipartWriter() {
  static const char kHex[] = "0123456789abcdef";
  std::random_device rd;
  // Thirty random bytes give 60 hex digits, two for each byte: 0xA7 becomes "a7".
  for (int i = 0; i < 30; ++i) {
    unsigned b = rd() & 0xFF;
    boundary_ += kHex[b >> 4];
    boundary_ += kHex[b & 0xF];
  }
}

std::string MultipartWriter::FormDataContentType() const { return "multipart/form-data; boundary=" + boundary_; }

void MultipartWriter::createPart(const std::vector<std::pair<std::string, std::string>>& headers) {
  // The line break before a later boundary ends the previous part's content; the first boundary
  // has nothing to end. The empty line written last separates headers from content.
  body_ += body_.empty() ? "--" + boundary_ + "\r\n" : "\r\n--" + boundary_ + "\r\n";
  for (const auto& [k, v] : headers) body_ += k + ": " + v + "\r\n";
  body_ += "\r\n";
}

// The name is escaped because it stands in quotes; the value is written as it is.
void MultipartWriter::WriteField(std::string_view name, std::string_view value) {
  createPart({{"Content-Disposition", "form-data; name=\"" + escapeQuotes(name) + "\""}});
  Write(value);
}

void MultipartWriter::CreateFormFile(std::string_view field, std::string_view filename) {
  createPart({{"Content-Disposition",
               "form-data; name=\"" + escapeQuotes(field) + "\"; filename=\"" + escapeQuotes(filename) + "\""},
              {"Content-Type", "application/octet-stream"}});
}

std::string MultipartWriter::Close() {
  body_ += "\r\n--" + boundary_ + "--\r\n";
  // Moves the text out, so the writer must not be used for more parts afterwards.
  return std::move(body_);
}

// The file is opened before the part is started, so a failed open leaves the writer unchanged. A
// failed read leaves a started part behind, and the caller has to drop the form.
support::Error addFile(MultipartWriter& writer, std::string_view field, std::string_view path) {
  const std::string clean = support::CleanPath(path);
  int fd = ::open(clean.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return support::Error::New(support::PathErrorText("open", clean, errno));
  writer.CreateFormFile(field, support::PathBase(path));
  char buf[64 * 1024];
  support::Error err;
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A read interrupted by a signal is repeated.
    if (n < 0 && errno == EINTR) continue;
    // A directory can be opened for reading but fails here, which gives "read ...: is a
    // directory".
    if (n < 0) err = support::Error::New(support::PathErrorText("read", clean, errno));
    // Ends the loop on end of file, where err stays empty, and on a read error.
    if (n <= 0) break;
    writer.Write(std::string_view(buf, static_cast<size_t>(n)));
  }
  ::close(fd);
  return err;
}

}  // namespace jorv_service::api
