// The generic engine of the records: reading, writing, validating and the
// empty test, run over the declaration tables.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "lib/records/record_info.h"
#include "lib/support/text.h"
#include "lib/support/text_map.h"

namespace records {

std::string ValidationFailureList::Text() const {
  if (failures.empty()) return message;
  std::string out = message + ":";
  for (const auto& f : failures) {
    out += '\n';
    out += f.Text();
  }
  return out;
}

void FormatRegistry::Add(std::string name, Checker check) {
  for (auto& f : formats_) {
    if (f.first == name) {
      f.second = std::move(check);
      return;
    }
  }
  formats_.emplace_back(std::move(name), std::move(check));
}

const FormatRegistry::Checker* FormatRegistry::Find(std::string_view name) const {
  for (const auto& f : formats_)
    if (f.first == name) return &f.second;
  return nullptr;
}

support::Error PrefixFailure(const support::Error& failure, std::string_view prefix) {
  const support::ErrorNode* node = failure.node();
  if (const auto* list = dynamic_cast<const ValidationFailureList*>(node)) {
    auto out = std::make_shared<ValidationFailureList>(*list);
    for (auto& f : out->failures) f = PrefixFailure(f, prefix);
    return support::Error(std::move(out));
  }
  if (const auto* one = dynamic_cast<const ValidationFailure*>(node)) {
    auto out = std::make_shared<ValidationFailure>(*one);
    std::string p(prefix);
    if (out->name.empty()) {
      out->name = p;
      out->message = p + out->message;
    } else {
      out->name = p + "." + out->name;
      out->message = p + "." + out->message;
    }
    return support::Error(std::move(out));
  }
  return failure;
}

bool IsDateTimeText(std::string_view text);  // datetime.cpp

const FormatRegistry& FormatRegistry::Default() {
  static const FormatRegistry registry = [] {
    FormatRegistry r;
    r.Add("date-time", IsDateTimeText);
    return r;
  }();
  return registry;
}

namespace detail {
namespace {

using support::Error;
using support::Expected;

std::string qualified(const char* package, const char* name) { return std::string(package) + "." + name; }

// Go's name of a member type, as reading errors show it.
std::string goTypeName(Kind kind, const TypeDesc& t) {
  switch (kind) {
    case Kind::Text:
    case Kind::Int64Text: return "string";
    case Kind::Bool: return "bool";
    case Kind::Int32: return "int32";
    case Kind::Int64: return "int64";
    case Kind::Float: return "float32";
    case Kind::Double: return "float64";
    case Kind::DateTime: return "strfmt.DateTime";
    case Kind::Bytes: return "strfmt.Base64";
    case Kind::Free: return "interface {}";
    case Kind::Enum: return qualified(t.en->package, t.en->name);
    case Kind::Record: return qualified(t.rec->package, t.rec->name);
    case Kind::List: {
      std::string prefix = t.elem == Kind::Record && !t.in_place ? "[]*" : "[]";
      return prefix + goTypeName(t.elem, t);
    }
    case Kind::Map: return "map[string]" + goTypeName(t.elem, t);
  }
  return "?";
}

Error depthError() { return Error::New("exceeded max depth"); }

// Base64 ----------------------------------------------------------------------

const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64Encode(const Bytes& in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = in[i] << 16 | in[i + 1] << 8 | in[i + 2];
    out += kB64[v >> 18 & 63];
    out += kB64[v >> 12 & 63];
    out += kB64[v >> 6 & 63];
    out += kB64[v & 63];
  }
  if (size_t rest = in.size() - i) {
    uint32_t v = in[i] << 16 | (rest == 2 ? in[i + 1] << 8 : 0);
    out += kB64[v >> 18 & 63];
    out += kB64[v >> 12 & 63];
    out += rest == 2 ? kB64[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

int b64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

Error corrupt(size_t at) {
  return Error::New("illegal base64 data at input byte " + std::to_string(at));
}

// Go's base64.StdEncoding.Decode: padding required, CR and LF skipped.
Error base64Decode(std::string_view src, Bytes& out) {
  out.clear();
  size_t si = 0;
  auto isNL = [&](size_t p) { return src[p] == '\n' || src[p] == '\r'; };
  while (true) {
    int dbuf[4] = {0, 0, 0, 0};
    int dlen = 4;
    bool end = false;
    for (int j = 0; j < 4; ++j) {
      if (si == src.size()) {
        if (j == 0) return {};
        return corrupt(si - j);
      }
      unsigned char in = static_cast<unsigned char>(src[si++]);
      int v = b64Value(in);
      if (v >= 0) {
        dbuf[j] = v;
        continue;
      }
      if (in == '\n' || in == '\r') {
        --j;
        continue;
      }
      if (in != '=') return corrupt(si - 1);
      if (j < 2) return corrupt(si - 1);
      if (j == 2) {
        while (si < src.size() && isNL(si)) ++si;
        if (si == src.size()) return corrupt(src.size());
        if (src[si] != '=') return corrupt(si - 1);
        ++si;
      }
      while (si < src.size() && isNL(si)) ++si;
      if (si < src.size()) return corrupt(si);
      dlen = j;
      end = true;
      break;
    }
    uint32_t val = dbuf[0] << 18 | dbuf[1] << 12 | dbuf[2] << 6 | dbuf[3];
    out.push_back(static_cast<uint8_t>(val >> 16));
    if (dlen >= 3) out.push_back(static_cast<uint8_t>(val >> 8));
    if (dlen == 4) out.push_back(static_cast<uint8_t>(val));
    if (end) return {};
  }
}

// Numbers -----------------------------------------------------------------------

bool parseInt(const std::string& text, int64_t lo, int64_t hi, int64_t& out) {
  const char* b = text.data();
  const char* e = b + text.size();
  auto [p, ec] = std::from_chars(b, e, out);
  return ec == std::errc() && p == e && out >= lo && out <= hi;
}

// strconv.ParseFloat: overflow fails, underflow rounds toward zero quietly.
bool parseFloat(const std::string& text, int bits, double& out) {
  const char* b = text.data();
  const char* e = b + text.size();
  if (bits == 32) {
    float f = 0;
    auto [p, ec] = std::from_chars(b, e, f);
    if (ec == std::errc() && p == e) {
      out = f;
      return true;
    }
    float g = static_cast<float>(std::strtod(text.c_str(), nullptr));
    if (std::isinf(g)) return false;
    out = g;
    return true;
  }
  auto [p, ec] = std::from_chars(b, e, out);
  if (ec == std::errc() && p == e) return true;
  out = std::strtod(text.c_str(), nullptr);
  return !std::isinf(out);
}

// Free values --------------------------------------------------------------------

// Checks that a free value met at `depth` stays inside the nesting limit and,
// on a value of its own, rewrites its numbers as doubles when `toDouble`
// (the form reading gives them) and sorts object members when `sorted` (the
// written form). A const value is only checked.
template <class V>
Error settleFree(V& v, bool toDouble, bool sorted, int depth) {
  constexpr bool kOwn = !std::is_const_v<V>;
  switch (v.kind()) {
    case json::Kind::Number:
      if constexpr (kOwn) {
        if (!toDouble) return {};
        double d = 0;
        if (!parseFloat(v.number_text(), 64, d))
          return json::UnmarshalTypeError("number " + v.number_text(), "float64");
        v = json::Value::NumberText(json::FormatFloat(d, 64).value());
      }
      return {};
    case json::Kind::Array:
      if (depth + 1 > kMaxDepth) return depthError();
      if (v.size() == 0) return {};  // nothing to take hold of
      for (auto& e : v.as_array())
        if (auto err = settleFree(e, toDouble, sorted, depth + 1)) return err;
      return {};
    case json::Kind::Object: {
      if (depth + 1 > kMaxDepth) return depthError();
      if (v.size() == 0) return {};
      auto& members = v.as_object();
      if constexpr (kOwn) {
        if (sorted)
          std::stable_sort(members.begin(), members.end(),
                           [](const json::Member& a, const json::Member& b) { return a.first < b.first; });
      }
      for (auto& m : members)
        if (auto err = settleFree(m.second, toDouble, sorted, depth + 1)) return err;
      return {};
    }
    default:
      return {};
  }
}

// A copy of a free value in the form settleFree gives it.
Error copyFree(const json::Value& in, json::Value& out, bool toDouble, bool sorted, int depth) {
  out = in;
  return settleFree(out, toDouble, sorted, depth);
}

// Slots ---------------------------------------------------------------------------

const VecOps& vecOps(const TypeDesc& t) { return *t.list; }
const MapOps& mapOps(const TypeDesc& t) { return *t.map; }

bool isScalar(Kind k) {
  return k == Kind::Text || k == Kind::Int64Text || k == Kind::Bool || k == Kind::Int32 || k == Kind::Int64 ||
         k == Kind::Float || k == Kind::Double;
}

template <class T>
const void* optAddr(const void* s) {
  auto& o = *static_cast<const std::optional<T>*>(s);
  return o ? &*o : nullptr;
}

// The address of a scalar member's value: the slot itself, or the value
// inside its optional (nullptr when absent) for members written as null.
const void* scalarValue(const MemberInfo& m, const void* s) {
  if (!HeldOptional(m.empty)) return s;
  switch (m.type.kind) {
    case Kind::Bool: return optAddr<bool>(s);
    case Kind::Int32: return optAddr<int32_t>(s);
    case Kind::Int64: return optAddr<int64_t>(s);
    case Kind::Float: return optAddr<float>(s);
    case Kind::Double: return optAddr<double>(s);
    default: return optAddr<std::string>(s);
  }
}

template <class T>
void optReset(void* s) {
  static_cast<std::optional<T>*>(s)->reset();
}

void resetScalar(Kind k, void* s) {
  switch (k) {
    case Kind::Bool: return optReset<bool>(s);
    case Kind::Int32: return optReset<int32_t>(s);
    case Kind::Int64: return optReset<int64_t>(s);
    case Kind::Float: return optReset<float>(s);
    case Kind::Double: return optReset<double>(s);
    default: return optReset<std::string>(s);
  }
}

// Whether a member is present: a value held, a record, enumeration or list
// that is not absent. Members that cannot be absent are always present.
bool isPresent(const MemberInfo& m, const void* s) {
  const TypeDesc& t = m.type;
  switch (t.kind) {
    case Kind::Enum: return t.en->opt.get(s) != nullptr;
    case Kind::Record: return t.in_place || t.rec->box.get(s) != nullptr;
    case Kind::List: return vecOps(t).present(s);
    case Kind::Free: return !static_cast<const json::Value*>(s)->is_null();
    default: return !isScalar(t.kind) || scalarValue(m, s) != nullptr;
  }
}

bool numberIsZero(Kind k, const void* s) {
  switch (k) {
    case Kind::Int32: return *static_cast<const int32_t*>(s) == 0;
    case Kind::Int64: return *static_cast<const int64_t*>(s) == 0;
    case Kind::Float: return *static_cast<const float*>(s) == 0;
    default: return *static_cast<const double*>(s) == 0;
  }
}

// The empty test: "", false, 0, the zero time, no bytes, absent, a map
// without entries; a present list, even an empty one, is not empty, nor is
// a scalar held in std::optional once set.
bool isEmptyMember(const MemberInfo& m, const void* s) {
  const TypeDesc& t = m.type;
  if (!isPresent(m, s)) return true;
  switch (t.kind) {
    case Kind::Text:
    case Kind::Int64Text: return !HeldOptional(m.empty) && static_cast<const std::string*>(s)->empty();
    case Kind::Bool: return !HeldOptional(m.empty) && !*static_cast<const bool*>(s);
    case Kind::Int32:
    case Kind::Int64:
    case Kind::Float:
    case Kind::Double: return !HeldOptional(m.empty) && numberIsZero(t.kind, s);
    case Kind::DateTime: {
      auto& dt = *static_cast<const DateTime*>(s);
      return dt.IsZero() && dt.offset_seconds() == 0;
    }
    case Kind::Bytes: return static_cast<const Bytes*>(s)->empty();
    case Kind::Map: return mapOps(t).size(s) == 0;
    default: return false;
  }
}

bool isEmptyRecord(const RecordInfo& info, const void* rec) {
  for (const auto& m : info.all())
    if (!isEmptyMember(m, m.at(rec))) return false;
  return true;
}

// Reading ------------------------------------------------------------------------

// The member a JSON key names: exactly, else without regard to case. Keys of
// plain records are in byte order; the typed free value's (its keyless
// member comes last) and declared-order records' are not, so they are
// searched in turn. Replies list keys in the members' order, so the member
// after the last one found (`next`) is tried first.
const MemberInfo* findMember(const RecordInfo& info, std::string_view key, size_t& next) {
  auto members = info.all();
  if (info.form == Form::Plain) {
    if (next < members.size() && members[next].key_view() == key) return &members[next++];
    auto it = std::lower_bound(members.begin(), members.end(), key,
                               [](const MemberInfo& m, std::string_view k) { return m.key_view() < k; });
    if (it != members.end() && it->key_view() == key) {
      next = static_cast<size_t>(it - members.begin()) + 1;
      return &*it;
    }
  } else {
    for (const auto& m : members)
      if (m.key_len && m.key_view() == key) return &m;
  }
  for (const auto& m : members)
    if (m.key_len && support::EqualFold(m.key_view(), key)) return &m;
  return nullptr;
}

// Reads from a json::Source: straight from a reply's text, or from a tree.
// Every successful step consumes exactly the value it was given.
class Reader {
 public:
  explicit Reader(const ReadOptions& o)
      : toDouble_(!o.keep_number_text),
        strict_(o.disallow_unknown),
        inPlace_(o.later_key_in_place),
        sink_(o.elements),
        budget_(o.budget) {}

  // Reads the JSON object at the cursor into `rec`; `depth` counts the
  // containers around it.
  Error record(const RecordInfo& info, void* rec, json::Source& src, int depth) {
    json::Kind kind = src.Peek();
    if (kind != json::Kind::Object) return typeError(json::GoDecodeKind(kind), qualified(info.package, info.name));
    if (depth + 1 > kMaxDepth) return depthError();
    const char* outer = struct_;
    const bool outerMode = toDouble_;
    struct_ = info.name;
    if (info.form == Form::Any) toDouble_ = true;  // typed free values hold doubles
    Error err;
    std::string key;
    size_t next = 0;
    // With inPlace_, the members met so far (one bit each, the 64th and
    // later always counted as met before) and whether one came twice.
    const size_t start = inPlace_ && info.form != Form::Any ? src.Offset() : std::string_view::npos;
    uint64_t met = 0;
    bool twice = false;
    if (depth == 0) sunk_.clear();
    src.Enter();
    while (src.NextMember(key)) {
      const MemberInfo* m = findMember(info, key, next);
      if (m && depth == 0 && sinks(*m)) {
        err = sinkList(*m, key, rec, src, depth);
        if (err) break;
        continue;
      }
      if (m && start != std::string_view::npos) {
        const size_t i = static_cast<size_t>(m - info.members);
        const uint64_t bit = i < 64 ? uint64_t{1} << i : 0;
        twice = twice || !bit || (met & bit);
        met |= bit;
      }
      if (info.form == Form::Any) {
        // The value may go both to its member and to the keyless map.
        json::Value value;
        err = take(src, value);
        if (!err && m) {
          auto one = json::SourceOfValue(value);
          err = readMember(*m, rec, *one, depth);
        }
        if (!err) err = anyExtra(info, rec, key, value, depth + 1);
      } else if (m) {
        err = readMember(*m, rec, src, depth);
      } else if (strict_) {
        err = Error::New("json: unknown field " + support::Quote(key));
      } else {
        src.Skip();
      }
      if (err) break;
    }
    if (twice && !err) err = readTree(info, rec, src.Span(start), depth);
    toDouble_ = outerMode;
    struct_ = outer;
    return err;
  }

 private:
  bool toDouble_;
  const bool strict_;  // unknown members fail
  const bool inPlace_;  // of a key given twice, the later value in the earlier one's place
  ElementSink* const sink_;  // takes the elements of the root record's lists
  const size_t budget_;      // of memory (0: none)
  size_t used_ = 0;          // of the budget
  // The keys met of the lists handed to the sink, in the order first met.
  std::vector<std::pair<const MemberInfo*, std::string>> sunk_;
  std::vector<const char*> path_;  // JSON keys from the root
  const char* struct_ = nullptr;   // innermost record being read

  // An object's text read again, from a tree of the members its record
  // names: a parsed tree holds a key given twice once, its later value in
  // the earlier one's place. Every value has been read from the text
  // already, without a failure; the members no key names are skipped, so
  // that the tree costs no more than the values read, and so are the lists
  // handed to the sink, which took the right value already.
  [[gnu::noinline]] Error readTree(const RecordInfo& info, void* rec, std::string_view text, int depth) {
    auto src = json::SourceOfText(text, json::ParseOptions{.max_depth = kMaxDepth});
    if (src->Peek() != json::Kind::Object) return {};
    json::Object members;
    support::TextMap<size_t> place;
    std::string key;
    size_t next = 0;
    src->Enter();
    while (src->NextMember(key)) {
      const MemberInfo* m = findMember(info, key, next);
      if (!m || (depth == 0 && sinks(*m))) {
        src->Skip();
        continue;
      }
      json::Value value = src->Take();
      auto [at, fresh] = place.try_emplace(key, members.size());
      if (fresh)
        members.emplace_back(key, std::move(value));
      else
        members[at->second].second = std::move(value);
    }
    if (src->Finish({})) return {};  // a syntax error, which the source reports
    const json::Value tree(std::move(members));
    info.clear(rec);
    auto one = json::SourceOfValue(tree);
    return record(info, rec, *one, depth);
  }

  // Counts `bytes` of memory taken; past the budget the reading stops.
  Error charge(size_t bytes) {
    if (!budget_) return {};
    used_ += bytes;
    if (used_ > budget_) return Error(std::make_shared<json::MemoryLimitError>(budget_));
    return {};
  }
  Error chargeText(const std::string& text) { return charge(json::TextBlock(text.size())); }
  // A free value's tree, within what is left of the budget.
  Error take(json::Source& src, json::Value& out) {
    if (!budget_) {
      out = src.Take();
      return {};
    }
    size_t cost = 0;
    out = src.TakeWithin(budget_ >= used_ ? budget_ - used_ + 1 : 1, &cost);
    return charge(cost);
  }

  bool sinks(const MemberInfo& m) const {
    return sink_ && StreamsElements(m);
  }

  // A list of the root record handed to the sink. A parsed tree keeps one
  // value per key, the later, in the place of the first; reading it, the
  // last of the keys that name the member wins. So a value counts when its
  // key is new or the one met last; any other is read for its failures
  // alone.
  Error sinkList(const MemberInfo& m, const std::string& key, void* rec, json::Source& src, int depth) {
    const std::pair<const MemberInfo*, std::string>* last = nullptr;
    bool seen = false;
    for (const auto& k : sunk_) {
      if (k.first != &m) continue;
      last = &k;
      seen = seen || k.second == key;
    }
    const bool counts = !seen || last->second == key;
    if (!seen) sunk_.emplace_back(&m, key);
    path_.push_back(m.key);
    Error err = streamList(m, m.slot(rec), src, depth + 1, counts);
    path_.pop_back();
    return err;
  }

  // Reads a list's elements one at a time into the list's one element,
  // handing each to the sink when the list `counts`; the list is left absent.
  Error streamList(const MemberInfo& m, void* slot, json::Source& src, int depth, bool counts) {
    const TypeDesc& t = m.type;
    const VecOps& ops = vecOps(t);
    json::Kind kind = src.Peek();
    if (kind == json::Kind::Null) {
      src.Skip();
      if (counts) sink_->Begin(m, false);
      return {};
    }
    if (kind != json::Kind::Array) return typeError(json::GoDecodeKind(kind), goTypeName(t.kind, t));
    if (depth + 1 > kMaxDepth) return depthError();
    if (counts) sink_->Begin(m, true);
    ops.assign(slot, 1);
    void* es = ops.mut_at(slot, 0);
    Error err;
    src.Enter();
    while (src.NextElement()) {
      t.rec->clear(es);
      if (src.Peek() == json::Kind::Null)  // the empty record
        src.Skip();
      else if ((err = element(t, es, src, depth + 1, false)))
        break;
      if (counts && (err = sink_->Element(m, es))) break;
    }
    ops.reset(slot);
    return err;
  }

  Error readMember(const MemberInfo& m, void* rec, json::Source& src, int depth) {
    path_.push_back(m.key);
    Error err = member(m, m.slot(rec), src, depth + 1);
    path_.pop_back();
    return err;
  }

  // Go's UnmarshalTypeError text.
  Error typeError(const std::string& what, const std::string& type) const {
    if (path_.empty() || !struct_) return json::UnmarshalTypeError(what, type);
    std::string field = struct_;
    for (const char* k : path_) {
      field += '.';
      field += k;
    }
    return json::UnmarshalTypeError(what, type, field);
  }

  // Every member of a FORM_ANY record whose key is not exactly a named key
  // also goes to the keyless map (a key matched only without regard to case
  // is read into the named member and kept as a free member too).
  Error anyExtra(const RecordInfo& info, void* rec, const std::string& key, const json::Value& value, int depth) {
    const MemberInfo* bag = nullptr;
    for (const auto& m : info.all()) {
      if (!*m.key)
        bag = &m;
      else if (m.key_view() == key)
        return {};
    }
    if (!bag) return {};
    auto& map = *static_cast<std::map<std::string, json::Value>*>(bag->slot(rec));
    if (auto err = charge(mapEntryCost(sizeof(json::Value), key) + json::TreeCost(value))) return err;
    return copyFree(value, map[key], true, false, depth);
  }

  template <class T>
  static void store(void* slot, bool nullable, T v) {
    if (nullable)
      *static_cast<std::optional<T>*>(slot) = std::move(v);
    else
      *static_cast<T*>(slot) = std::move(v);
  }

  Error number(const MemberInfo& m, const std::string& text, void* slot, bool nullable) {
    int64_t n = 0;
    double d = 0;
    bool ok = false;
    switch (m.type.kind) {
      case Kind::Int32:
        if ((ok = parseInt(text, INT32_MIN, INT32_MAX, n))) store<int32_t>(slot, nullable, static_cast<int32_t>(n));
        break;
      case Kind::Int64:
        if ((ok = parseInt(text, INT64_MIN, INT64_MAX, n))) store<int64_t>(slot, nullable, n);
        break;
      case Kind::Float:
        if ((ok = parseFloat(text, 32, d))) store<float>(slot, nullable, static_cast<float>(d));
        break;
      default:
        if ((ok = parseFloat(text, 64, d))) store<double>(slot, nullable, d);
        break;
    }
    if (ok) return {};
    return typeError("number " + text, goTypeName(m.type.kind, m.type));
  }

  // A free value: read whole, then settled in its held form.
  Error free(json::Source& src, void* slot, int depth) {
    json::Value& out = *static_cast<json::Value*>(slot);
    if (auto err = take(src, out)) return err;
    return settleFree(out, toDouble_, false, depth);
  }

  // A map entry: its tree node with the key and the value.
  static size_t mapEntryCost(size_t value_size, const std::string& key) {
    return json::HeapBlock(32 + sizeof(std::string) + value_size) + json::TextBlock(key.size());
  }

  // Records, lists and maps recurse; the other kinds are read by scalar(),
  // kept out of line so each nesting level costs a small frame.
  Error member(const MemberInfo& m, void* slot, json::Source& src, int depth) {
    const TypeDesc& t = m.type;
    switch (t.kind) {
      case Kind::Record: {
        json::Kind kind = src.Peek();
        if (kind == json::Kind::Null) {
          src.Skip();
          if (!t.in_place) t.rec->box.reset(slot);
          return {};
        }
        if (kind != json::Kind::Object) return typeError(json::GoDecodeKind(kind), goTypeName(t.kind, t));
        if (m.checks & kReplace) {
          if (t.in_place)
            t.rec->clear(slot);
          else
            t.rec->box.reset(slot);
        }
        if (!t.in_place && !t.rec->box.get(slot))
          if (auto err = charge(json::HeapBlock(t.rec->size))) return err;
        return record(*t.rec, t.in_place ? slot : t.rec->box.ensure(slot), src, depth);
      }
      case Kind::List: return list(t, slot, src, depth);
      case Kind::Map: return map(t, slot, src, depth);
      default: return scalar(m, slot, src, depth);
    }
  }

  [[gnu::noinline]] Error scalar(const MemberInfo& m, void* slot, json::Source& src, int depth) {
    const TypeDesc& t = m.type;
    const bool nullable = HeldOptional(m.empty);
    const json::Kind kind = src.Peek();
    auto mismatch = [&] { return typeError(json::GoDecodeKind(kind), goTypeName(t.kind, t)); };
    if (t.kind == Kind::Free) return free(src, slot, depth);
    if (kind == json::Kind::Null) {
      src.Skip();
      switch (t.kind) {
        case Kind::Enum: t.en->opt.reset(slot); break;
        case Kind::DateTime:
        case Kind::Bytes: break;  // cannot be absent: left as they are
        default:
          if (nullable) resetScalar(t.kind, slot);  // absent; others stay as they are
      }
      return {};
    }
    switch (t.kind) {
      case Kind::DateTime: {
        if (kind != json::Kind::String) return mismatch();
        std::string text = src.Text();
        auto dt = DateTime::Parse(text);
        if (!dt.ok()) return typeError(support::Quote(text), goTypeName(t.kind, t));
        *static_cast<DateTime*>(slot) = *dt;
        return {};
      }
      case Kind::Bytes:
        if (kind != json::Kind::String) return mismatch();
        if (auto err = base64Decode(src.Text(), *static_cast<Bytes*>(slot))) return err;
        return charge(json::HeapBlock(static_cast<Bytes*>(slot)->size()));
      case Kind::Enum: {
        if (kind != json::Kind::String) return mismatch();
        std::string text = src.Text();
        if (auto err = chargeText(text)) return err;
        t.en->opt.set(slot, text);
        return {};
      }
      case Kind::Text:
      case Kind::Int64Text: {
        if (kind != json::Kind::String) return mismatch();
        std::string text = src.Text();
        if (auto err = chargeText(text)) return err;
        store<std::string>(slot, nullable, std::move(text));
        return {};
      }
      case Kind::Bool:
        if (kind != json::Kind::Bool) return mismatch();
        store<bool>(slot, nullable, src.Bool());
        return {};
      default:
        if (kind != json::Kind::Number) return mismatch();
        return number(m, src.Text(), slot, nullable);
    }
  }

  Error list(const TypeDesc& t, void* slot, json::Source& src, int depth) {
    const VecOps& ops = vecOps(t);
    json::Kind kind = src.Peek();
    if (kind == json::Kind::Null) {
      src.Skip();
      ops.reset(slot);
      return {};
    }
    if (kind != json::Kind::Array) return typeError(json::GoDecodeKind(kind), goTypeName(t.kind, t));
    if (depth + 1 > kMaxDepth) return depthError();
    ops.assign(slot, 0);
    src.Enter();
    while (src.NextElement()) {
      // Room for the list's growth counted too.
      if (auto err = charge(2 * ops.elem_size)) return err;
      void* es = ops.append(slot);
      if (src.Peek() == json::Kind::Null) {  // "" for text, absent otherwise
        src.Skip();
        continue;
      }
      if (auto err = element(t, es, src, depth + 1, !t.in_place)) return err;
    }
    return {};
  }

  Error map(const TypeDesc& t, void* slot, json::Source& src, int depth) {
    const MapOps& ops = mapOps(t);
    json::Kind kind = src.Peek();
    if (kind == json::Kind::Null) {
      src.Skip();
      ops.clear(slot);
      return {};
    }
    if (kind != json::Kind::Object) return typeError(json::GoDecodeKind(kind), goTypeName(t.kind, t));
    if (depth + 1 > kMaxDepth) return depthError();
    std::string key;
    src.Enter();
    while (src.NextMember(key)) {
      if (auto err = charge(mapEntryCost(ops.value_size, key))) return err;
      void* vs = ops.put(slot, key);
      if (src.Peek() == json::Kind::Null) {  // the zero value under the key
        src.Skip();
        continue;
      }
      if (auto err = element(t, vs, src, depth + 1, false)) return err;
    }
    return {};
  }

  // One list element (for records its box, or the record itself when not
  // `boxed`) or map value (a record held in place) of kind t.elem; `depth`
  // counts the containers around it.
  Error element(const TypeDesc& t, void* es, json::Source& src, int depth, bool boxed) {
    const json::Kind kind = src.Peek();
    auto mismatch = [&] { return typeError(json::GoDecodeKind(kind), goTypeName(t.elem, t)); };
    switch (t.elem) {
      case Kind::Record: {
        if (kind != json::Kind::Object) return mismatch();
        if (boxed)
          if (auto err = charge(json::HeapBlock(t.rec->size))) return err;
        void* rec = boxed ? t.rec->box.ensure(es) : es;
        return record(*t.rec, rec, src, depth);
      }
      case Kind::Enum: {
        if (kind != json::Kind::String) return mismatch();
        std::string text = src.Text();
        if (auto err = chargeText(text)) return err;
        t.en->opt.set(es, text);
        return {};
      }
      case Kind::Free: return free(src, es, depth);
      default: {
        if (kind != json::Kind::String) return mismatch();
        std::string text = src.Text();
        if (auto err = chargeText(text)) return err;
        *static_cast<std::string*>(es) = std::move(text);
        return {};
      }
    }
  }
};

// Writing ------------------------------------------------------------------------

// Where the writer puts a record: a json::Value tree, or JSON text appended
// to a string. Each gives the Slot one value goes into, Object and Array
// builders over a slot (opened when made, finished by close()) and the
// leaves.
class TreeOut {
 public:
  using Slot = json::Value*;

  class Object {
   public:
    Object(TreeOut&, Slot slot, size_t n) : slot_(slot) { obj_.reserve(n); }
    Slot add(std::string_view key) {
      obj_.emplace_back(std::string(key), json::Value());
      return &obj_.back().second;
    }
    Slot add(const MemberInfo& m) { return add(m.key_view()); }
    void close() { *slot_ = json::Value(std::move(obj_)); }

   private:
    Slot slot_;
    json::Object obj_;
  };

  class Array {
   public:
    Array(TreeOut&, Slot slot, size_t n) : slot_(slot), arr_(n) {}
    Slot at(size_t i) { return &arr_[i]; }
    void close() { *slot_ = json::Value(std::move(arr_)); }

   private:
    Slot slot_;
    json::Array arr_;
  };

  static void null(Slot s) { *s = json::Value(); }
  static void boolean(Slot s, bool b) { *s = b; }
  static void text(Slot s, std::string v) { *s = std::move(v); }
  static void integer(Slot s, int64_t v) { *s = json::Value(v); }
  static void number(Slot s, std::string v) { *s = json::Value::NumberText(std::move(v)); }
  static Error free(Slot s, const json::Value& v, int depth) { return copyFree(v, *s, false, true, depth); }
};

class TextOut {
 public:
  using Slot = TextOut*;
  TextOut(std::string& out, const json::WriteOptions& options) : out_(out), escapeHtml_(options.escape_html) {}

  class Object {
   public:
    Object(TextOut& o, Slot, size_t) : o_(o) { o_.out_ += '{'; }
    Slot add(std::string_view key) {
      if (!first_) o_.out_ += ',';
      first_ = false;
      json::WriteString(o_.out_, key, o_.escapeHtml_);
      o_.out_ += ':';
      return &o_;
    }
    // A plain key in one step: `,"key":`.
    Slot add(const MemberInfo& m) {
      if (!m.plain_key) return add(m.key_view());
      std::string& out = o_.out_;
      const size_t at = out.size();
      out.resize(at + m.key_len + 3 + !first_);
      char* w = out.data() + at;
      if (!first_) *w++ = ',';
      first_ = false;
      *w++ = '"';
      std::memcpy(w, m.key, m.key_len);
      w[m.key_len] = '"';
      w[m.key_len + 1] = ':';
      return &o_;
    }
    void close() { o_.out_ += '}'; }

   private:
    TextOut& o_;
    bool first_ = true;
  };

  class Array {
   public:
    Array(TextOut& o, Slot, size_t) : o_(o) { o_.out_ += '['; }
    Slot at(size_t i) {
      if (i) o_.out_ += ',';
      return &o_;
    }
    void close() { o_.out_ += ']'; }

   private:
    TextOut& o_;
  };

  static void null(Slot s) { s->out_ += "null"; }
  static void boolean(Slot s, bool b) { s->out_ += b ? "true" : "false"; }
  static void text(Slot s, std::string_view v) { json::WriteString(s->out_, v, s->escapeHtml_); }
  static void integer(Slot s, int64_t v) {
    char buf[24];
    s->out_.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
  }
  static void number(Slot s, std::string_view v) { s->out_ += v; }
  // Free values are written as the tree form holds them: members sorted.
  static Error free(Slot s, const json::Value& v, int depth) {
    if (auto err = settleFree(v, false, false, depth)) return err;
    json::WriteTo(s->out_, v, json::WriteOptions{.escape_html = s->escapeHtml_, .sort_keys = true});
    return {};
  }

 private:
  std::string& out_;
  bool escapeHtml_;
};

template <class Out>
class Writer {
 public:
  using Slot = typename Out::Slot;
  explicit Writer(Out& out) : out_(out) {}

  // Writes member `m` of `rec` as the record's object holds it.
  Error member(const MemberInfo& m, const void* rec, Slot slot) { return value(m.type, m, m.at(rec), slot, 1); }

  // Writes `rec` as a JSON object; `depth` counts the containers around it.
  Error record(const RecordInfo& info, const void* rec, Slot slot, int depth) {
    if (depth + 1 > kMaxDepth) return depthError();
    typename Out::Object obj(out_, slot, info.count);
    for (const auto& m : info.all()) {
      const void* s = m.at(rec);
      if (!*m.key) {  // FORM_ANY: the keyless map's entries follow the named members
        for (const auto& [k, v] : *static_cast<const std::map<std::string, json::Value>*>(s))
          if (auto err = Out::free(obj.add(k), v, depth + 1)) return err;
        continue;
      }
      if (m.empty == Empty::Omitted && isEmptyMember(m, s)) continue;
      if (m.empty == Empty::Unset && !isPresent(m, s)) continue;
      if (auto err = value(m.type, m, s, obj.add(m), depth + 1)) return err;
    }
    obj.close();
    return {};
  }

 private:
  Out& out_;

  Error list(const TypeDesc& t, const void* s, Slot slot, int depth) {
    const VecOps& ops = vecOps(t);
    if (!ops.present(s)) {
      Out::null(slot);
      return {};
    }
    if (depth + 1 > kMaxDepth) return depthError();
    const size_t n = ops.size(s);
    typename Out::Array arr(out_, slot, n);
    for (size_t i = 0; i < n; ++i)
      if (auto err = element(t, ops.at(s, i), arr.at(i), depth + 1)) return err;
    arr.close();
    return {};
  }

  static Error number(Kind k, const void* s, Slot slot) {
    switch (k) {
      case Kind::Int32: Out::integer(slot, *static_cast<const int32_t*>(s)); return {};
      case Kind::Int64: Out::integer(slot, *static_cast<const int64_t*>(s)); return {};
      default: {
        auto t = k == Kind::Float ? json::FormatFloat(*static_cast<const float*>(s), 32)
                                  : json::FormatFloat(*static_cast<const double*>(s), 64);
        if (!t.ok()) return t.error();
        Out::number(slot, std::move(*t));
        return {};
      }
    }
  }

  // Records and lists recurse; everything else is written by leaf() and
  // map(), kept out of line so each nesting level costs a small frame.
  Error value(const TypeDesc& t, const MemberInfo& m, const void* s, Slot slot, int depth) {
    if (!isPresent(m, s)) {
      Out::null(slot);
      return {};
    }
    switch (t.kind) {
      case Kind::Record: return record(*t.rec, t.in_place ? s : t.rec->box.get(s), slot, depth);
      case Kind::List: return list(t, s, slot, depth);
      case Kind::Map: return map(t, s, slot, depth);
      default: return leaf(t, m, s, slot, depth);
    }
  }

  [[gnu::noinline]] Error leaf(const TypeDesc& t, const MemberInfo& m, const void* s, Slot slot, int depth) {
    switch (t.kind) {
      case Kind::Text:
      case Kind::Int64Text: Out::text(slot, *static_cast<const std::string*>(scalarValue(m, s))); return {};
      case Kind::Bool: Out::boolean(slot, *static_cast<const bool*>(scalarValue(m, s))); return {};
      case Kind::DateTime: Out::text(slot, static_cast<const DateTime*>(s)->String()); return {};
      case Kind::Bytes: Out::text(slot, base64Encode(*static_cast<const Bytes*>(s))); return {};
      case Kind::Free: return Out::free(slot, *static_cast<const json::Value*>(s), depth);
      case Kind::Enum: Out::text(slot, *t.en->opt.get(s)); return {};
      default: return number(t.kind, scalarValue(m, s), slot);
    }
  }

  [[gnu::noinline]] Error map(const TypeDesc& t, const void* s, Slot slot, int depth) {
    if (depth + 1 > kMaxDepth) return depthError();
    const MapOps& ops = mapOps(t);
    typename Out::Object obj(out_, slot, ops.size(s));
    struct Ctx {
      Writer* w;
      const TypeDesc* t;
      typename Out::Object* obj;
      int depth;
      Error err;
    } ctx{this, &t, &obj, depth + 1, {}};
    ops.each(s, &ctx, [](void* c, const std::string& k, const void* v) {
      auto& x = *static_cast<Ctx*>(c);
      Slot entry = x.obj->add(k);
      x.err = x.t->elem == Kind::Record ? x.w->record(*x.t->rec, v, entry, x.depth)
                                        : x.w->element(*x.t, v, entry, x.depth);
      return !x.err;
    });
    if (ctx.err) return ctx.err;
    obj.close();
    return {};
  }

  // A list element slot (a box or a record in place for records, an
  // optional for enumerations).
  Error element(const TypeDesc& t, const void* es, Slot slot, int depth) {
    switch (t.elem) {
      case Kind::Record: {
        const void* rec = t.in_place ? es : t.rec->box.get(es);
        if (!rec) {
          Out::null(slot);
          return {};
        }
        return record(*t.rec, rec, slot, depth);
      }
      case Kind::Enum: {
        const std::string* v = t.en->opt.get(es);
        if (v)
          Out::text(slot, *v);
        else
          Out::null(slot);
        return {};
      }
      case Kind::Free: return Out::free(slot, *static_cast<const json::Value*>(es), depth);
      default: Out::text(slot, *static_cast<const std::string*>(es)); return {};
    }
  }
};

// Validation ---------------------------------------------------------------------

Error failure(int32_t code, std::string name, std::string message, json::Value value,
              std::vector<std::string> values = {}) {
  auto f = std::make_shared<ValidationFailure>();
  f->code = code;
  f->name = std::move(name);
  f->value = std::move(value);
  f->values = std::move(values);
  f->message = std::move(message);
  return Error(std::move(f));
}

Error requiredFailure(std::string name) {
  std::string message = name + " in body is required";
  return failure(602, std::move(name), std::move(message), json::Value());
}

// `name` is the member's full path: an enumeration failure has no name of its
// own, so prefixing gives it the path and puts the path before " in body".
Error enumFailure(const EnumInfo& info, std::string name, const std::string& value) {
  const auto& allowed = info.values();
  std::string message = name + " in body should be one of [";
  for (size_t i = 0; i < allowed.size(); ++i) {
    if (i) message += ' ';
    message += allowed[i];
  }
  message += ']';
  return failure(606, std::move(name), std::move(message), json::Value(value), allowed);
}

Error checkEnum(const EnumInfo& info, std::string name, const std::string& value) {
  const auto& allowed = info.values();
  if (std::find(allowed.begin(), allowed.end(), value) != allowed.end()) return {};
  return enumFailure(info, std::move(name), value);
}

class Validator {
 public:
  Validator(const FormatRegistry& formats, std::string root) : formats_(formats), path_(std::move(root)) {}

  // `depth` counts the JSON containers around the record's object.
  Error record(const RecordInfo& info, const void* rec, int depth) {
    if (depth + 1 > kMaxDepth) {
      tooDeep_ = true;
      return depthError();
    }
    std::vector<Error> failures;
    for (const auto& m : info.all()) {
      if (!m.checks) continue;
      if (Error f = member(m, m.at(rec), depth)) {
        if (tooDeep_) return f;  // not a failure of the record: abandon validation
        failures.push_back(std::move(f));
      }
    }
    if (failures.empty()) return {};
    auto list = std::make_shared<ValidationFailureList>();
    list->failures = std::move(failures);
    return Error(std::move(list));
  }

 private:
  const FormatRegistry& formats_;
  // The record's failure root and the names of the enclosing members,
  // joined by dots. Failures are named with the full path when made, which
  // gives the names and messages that PrefixFailure would give level by
  // level, without copying deep failures once per level.
  std::string path_;
  bool tooDeep_ = false;

  // Appends a path segment for the life of the scope.
  class Segment {
   public:
    Segment(std::string& path, std::string_view seg) : path_(path), mark_(path.size()) {
      if (!path_.empty()) path_ += '.';
      path_ += seg;
    }
    ~Segment() { path_.resize(mark_); }

   private:
    std::string& path_;
    size_t mark_;
  };

  Error member(const MemberInfo& m, const void* s, int depth) {
    const TypeDesc& t = m.type;
    if ((m.checks & kRequired) && !isPresent(m, s)) {
      Segment seg(path_, m.key);
      return requiredFailure(path_);
    }
    if (m.checks & kDateTime) {
      if (Error f = dateTime(m, *static_cast<const DateTime*>(s))) return f;
    }
    if (m.checks & kEnum) {
      if (const std::string* v = t.en->opt.get(s)) {
        Segment seg(path_, m.key);
        if (Error f = checkEnum(*t.en, path_, *v)) return f;
      }
    }
    if (m.checks & kNested) {
      if (const void* rec = t.in_place ? s : t.rec->box.get(s)) {
        Segment seg(path_, m.key);
        if (Error f = record(*t.rec, rec, depth + 1)) return f;
      }
    }
    if (m.checks & kElements) {
      const VecOps& ops = vecOps(t);
      for (size_t i = 0, n = ops.size(s); i < n; ++i) {
        const void* es = ops.at(s, i);
        Segment seg(path_, m.key);
        Segment index(path_, std::to_string(i));
        if (t.elem == Kind::Record) {
          if (const void* rec = t.in_place ? es : t.rec->box.get(es))
            if (Error f = record(*t.rec, rec, depth + 2)) return f;
        } else if (const std::string* v = t.en->opt.get(es)) {
          if (Error f = checkEnum(*t.en, path_, *v)) return f;
        }
      }
    }
    if (m.checks & kEntries) return entries(m, s);
    return {};
  }

  [[gnu::noinline]] Error dateTime(const MemberInfo& m, const DateTime& dt) {
    if (dt.IsZero()) return {};
    std::string text = dt.String();
    const FormatRegistry::Checker* check = formats_.Find("date-time");
    if (!check) return failure(601, path_, path_ + "date-time is an invalid type name", json::Value("date-time"));
    if ((*check)(text)) return {};
    Segment seg(path_, m.key);
    return failure(601, path_, path_ + " in body must be of type date-time: " + support::Quote(text), json::Value(text));
  }

  // Maps of text to record: no entry may hold the empty record.
  [[gnu::noinline]] Error entries(const MemberInfo& m, const void* s) {
    struct Ctx {
      const RecordInfo* rec;
      const char* key;
      std::string* path;
      Error err;
    } ctx{m.type.rec, m.key, &path_, {}};
    mapOps(m.type).each(s, &ctx, [](void* c, const std::string& k, const void* v) {
      auto& x = *static_cast<Ctx*>(c);
      if (!isEmptyRecord(*x.rec, v)) return true;
      Segment seg(*x.path, x.key);
      Segment entry(*x.path, k);
      x.err = requiredFailure(*x.path);
      return false;
    });
    return ctx.err;
  }
};

}  // namespace

// Entry points --------------------------------------------------------------------

Error ReadSource(const RecordInfo& info, void* rec, json::Source& src, const ReadOptions& options) {
  if (src.Peek() == json::Kind::Null) {
    src.Skip();
    return src.Finish({});
  }
  Reader reader(options);
  return src.Finish(reader.record(info, rec, src, 0));
}

Error ReadValue(const RecordInfo& info, void* rec, const json::Value& value, const ReadOptions& options) {
  auto src = json::SourceOfValue(value);
  return ReadSource(info, rec, *src, options);
}

// Straight from the text: no tree of a large reply is built.
Error ReadText(const RecordInfo& info, void* rec, std::string_view text, const ReadOptions& options) {
  json::ParseOptions parse;
  parse.max_depth = kMaxDepth;
  auto src = json::SourceOfText(text, parse);
  return ReadSource(info, rec, *src, options);
}

Expected<json::Value> WriteRecord(const RecordInfo& info, const void* rec) {
  json::Value out;
  TreeOut tree;
  Writer<TreeOut> writer(tree);
  if (auto err = writer.record(info, rec, &out, 0)) return err;
  return out;
}

Error AppendRecordText(const RecordInfo& info, const void* rec, std::string& out, const json::WriteOptions& options) {
  TextOut text(out, options);
  if (!rec) {
    TextOut::null(&text);
    return {};
  }
  Writer<TextOut> writer(text);
  return writer.record(info, rec, &text, 0);
}

Error AppendMemberText(const MemberInfo& m, const void* rec, std::string& out, const json::WriteOptions& options) {
  TextOut text(out, options);
  Writer<TextOut> writer(text);
  return writer.member(m, rec, &text);
}

Error ValidateRecord(const RecordInfo& info, const void* rec, const FormatRegistry* formats) {
  Validator validator(formats ? *formats : FormatRegistry::Default(), info.failure_root);
  return validator.record(info, rec, 0);
}

Error ValidateEnum(const EnumInfo& info, const std::string& value) { return checkEnum(info, "", value); }

const std::vector<std::string>& EnumValues(const EnumInfo& info) { return info.values(); }

Expected<std::string> MarshalBinary(const RecordInfo& info, const void* rec) {
  std::string out;
  if (auto err = AppendRecordText(info, rec, out, json::WriteOptions{.escape_html = true})) return err;
  return out;
}

Error UnmarshalBinary(const RecordInfo& info, void* rec, std::string_view data) {
  size_t b = data.find_first_not_of('\0');
  if (b == std::string_view::npos) data = {};
  else data = data.substr(b, data.find_last_not_of('\0') - b + 1);
  ReadOptions options;
  options.keep_number_text = false;
  return ReadText(info, rec, data, options);
}

std::vector<std::string> ParseEnumValues(const char* name, const char* json_values) {
  auto value = json::Parse(json_values);
  std::vector<std::string> out;
  if (value.ok() && value->is_array()) {
    for (const auto& v : value->as_array()) {
      if (!v.is_string()) break;
      out.push_back(v.as_string());
    }
    if (out.size() == value->as_array().size()) return out;
  }
  // A broken declaration is a programming fault that no input can reach.
  std::fprintf(stderr, "records: bad value list of enumeration %s\n", name);
  std::abort();
}

}  // namespace detail
}  // namespace records
