// The generic engine of the data model: reading, writing, validating and the
// empty test, run over the declaration tables.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/services/platform/api/models/model_info.h"
#include "lib/support/text.h"

namespace platform_service::models {

// A failure that is itself a list prints its own message and lines in turn. With message "m" and
// failures "x" and "y" the text is "m:", "x" and "y" on three lines.
std::string ValidationFailureList::Text() const {
  if (failures.empty()) return message;
  std::string out = message + ":";
  for (const auto& f : failures) {
    out += '\n';
    out += f.Text();
  }
  return out;
}

// A name already present keeps its place and gets the new checker, so names stay unique and Find
// has one answer.
void FormatRegistry::Add(std::string name, Checker check) {
  for (auto& f : formats_) {
    if (f.first == name) {
      f.second = std::move(check);
      return;
    }
  }
  formats_.emplace_back(std::move(name), std::move(check));
}

// The pointer leads into the vector, so it holds only until the next Add on the same registry.
// Null means the name is unknown.
const FormatRegistry::Checker* FormatRegistry::Find(std::string_view name) const {
  for (const auto& f : formats_)
    if (f.first == name) return &f.second;
  return nullptr;
}

// Works on copies, as the failure given may be shared with other holders. A list is prefixed
// failure by failure while its own message stays, and an error of another type is returned
// unchanged.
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
    // A failure without a name has a message that starts with " in body", so the prefix is joined
    // without a dot. Prefix "role" gives name "role" and "role in body ..."; a further prefix
    // "user" then gives "user.role" and "user.role in body ...".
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
  // Built on first use and const from then on, so the pointers Find gives out from it stay valid.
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
    // An element is described by the same TypeDesc as its list, so the call below passes t again
    // with the element kind. A list of records R in package p reads "[]*p.R", a list of text
    // "[]string".
    case Kind::List: {
      std::string prefix = t.elem == Kind::Record ? "[]*" : "[]";
      return prefix + goTypeName(t.elem, t);
    }
    case Kind::Map: return "map[string]" + goTypeName(t.elem, t);
  }
  return "?";
}

// Shared by reading, writing, free values and validation, so the same text reports too deep a
// nesting in each.
Error depthError() { return Error::New("exceeded max depth"); }

// Base64 ----------------------------------------------------------------------

const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Turns three bytes into four characters and pads the last group with "=". The single byte 0xFF
// becomes v = 0xFF0000, whose top two six-bit groups are 63 and 48, giving "/w==".
std::string base64Encode(const Bytes& in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  // Written as i + 2 < size rather than i < size - 2, since the unsigned subtraction would wrap
  // for fewer than two bytes.
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = in[i] << 16 | in[i + 1] << 8 | in[i + 2];
    out += kB64[v >> 18 & 63];
    out += kB64[v >> 12 & 63];
    out += kB64[v >> 6 & 63];
    out += kB64[v & 63];
  }
  // One or two bytes are left over. The missing ones count as zero bits, and in[i + 1] is read
  // only when it exists.
  if (size_t rest = in.size() - i) {
    uint32_t v = in[i] << 16 | (rest == 2 ? in[i + 1] << 8 : 0);
    out += kB64[v >> 18 & 63];
    out += kB64[v >> 12 & 63];
    out += rest == 2 ? kB64[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

// Returns -1 for "=" and line breaks as well; base64Decode tells those apart from bad characters
// itself.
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
    // Counts the data characters of the group: 4, 3 or 2 of them yield 3, 2 or 1 bytes.
    int dlen = 4;
    bool end = false;
    for (int j = 0; j < 4; ++j) {
      // Input may end only between groups. "TW" stops with si = 2 and j = 2 and is reported at
      // byte 0, where its group began.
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
        // Cancels the loop's step, so a line break takes up no place in the group.
        --j;
        continue;
      }
      if (in != '=') return corrupt(si - 1);
      // One character carries only six bits, less than a byte, so padding cannot come before the
      // third place.
      if (j < 2) return corrupt(si - 1);
      // Padding in the third place needs a second "=" after it, with line breaks allowed between
      // the two.
      if (j == 2) {
        while (si < src.size() && isNL(si)) ++si;
        if (si == src.size()) return corrupt(src.size());
        if (src[si] != '=') return corrupt(si - 1);
        ++si;
      }
      while (si < src.size() && isNL(si)) ++si;
      // Padding ends the data: after it only line breaks may follow, and the first other character
      // is reported.
      if (si < src.size()) return corrupt(si);
      dlen = j;
      end = true;
      break;
    }
    // The places not filled stay zero. For "/w==" the values 63 and 48 give 0xFF0000, and with
    // dlen 2 only the top byte, 0xFF, is kept.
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
  // The whole text must be used up, so "1.5" and "1e3" are no integers here. A number outside
  // lo..hi may already have been written to out, so callers use out only on true.
  return ec == std::errc() && p == e && out >= lo && out <= hi;
}

// strconv.ParseFloat: overflow fails, underflow rounds toward zero quietly.
bool parseFloat(const std::string& text, int bits, double& out) {
  const char* b = text.data();
  const char* e = b + text.size();
  if (bits == 32) {
    // Parsed as a float straight away; going through double would round twice and could give a
    // neighbouring float.
    float f = 0;
    auto [p, ec] = std::from_chars(b, e, f);
    if (ec == std::errc() && p == e) {
      out = f;
      return true;
    }
    // Reached when from_chars reports a value out of range, where strtod tells the two directions
    // apart: "1e39" becomes infinite as a float and fails, "1e-60" becomes 0 and is accepted.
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

// Deep copy of a free value; numbers become doubles when `toDouble`, object
// members are sorted when `sorted` (the written form).
Error copyFree(const json::Value& in, json::Value& out, bool toDouble, bool sorted, int depth) {
  // Leaves out unassigned on failure, as each branch builds its result first and assigns it last.
  // Scalars other than numbers are copied as they are.
  switch (in.kind()) {
    case json::Kind::Number:
      if (toDouble) {
        double d = 0;
        if (!parseFloat(in.number_text(), 64, d))
          return json::UnmarshalTypeError("number " + in.number_text(), "float64");
        // Taking the value without a check is sound, because parseFloat has already refused what
        // overflows, such as 1e400, and the text of a JSON number cannot spell a NaN.
        out = json::Value::NumberText(json::FormatFloat(d, 64).value());
        return {};
      }
      out = in;
      return {};
    case json::Kind::Array: {
      // Checked before going down, which bounds the recursion: a container with kMaxDepth others
      // around it is refused.
      if (depth + 1 > kMaxDepth) return depthError();
      json::Array arr(in.as_array().size());
      for (size_t i = 0; i < arr.size(); ++i)
        if (auto err = copyFree(in.as_array()[i], arr[i], toDouble, sorted, depth + 1)) return err;
      out = json::Value(std::move(arr));
      return {};
    }
    case json::Kind::Object: {
      if (depth + 1 > kMaxDepth) return depthError();
      const json::Object& src = in.as_object();
      // Sorts pointers, since the source is const and its members may be large. The sort is
      // stable, so members with equal keys keep their order.
      std::vector<const json::Member*> order;
      order.reserve(src.size());
      for (const auto& m : src) order.push_back(&m);
      if (sorted)
        std::stable_sort(order.begin(), order.end(),
                         [](const json::Member* a, const json::Member* b) { return a->first < b->first; });
      json::Object obj(order.size());
      for (size_t i = 0; i < order.size(); ++i) {
        obj[i].first = order[i]->first;
        if (auto err = copyFree(order[i]->second, obj[i].second, toDouble, sorted, depth + 1)) return err;
      }
      out = json::Value(std::move(obj));
      return {};
    }
    default:
      out = in;
      return {};
  }
}


// Slots ---------------------------------------------------------------------------

const VecOps& vecOps(const TypeDesc& t) { return *t.list; }
const MapOps& mapOps(const TypeDesc& t) { return *t.map; }

// The kinds whose slot becomes a std::optional when the member is written as null. The remaining
// kinds have their own way to be absent, or cannot be.
bool isScalar(Kind k) {
  return k == Kind::Text || k == Kind::Int64Text || k == Kind::Bool || k == Kind::Int32 || k == Kind::Int64 ||
         k == Kind::Float || k == Kind::Double;
}

template <class T>
const void* optAddr(const void* s) {
  // The cast is unchecked: T must be exactly the type the slot was declared with.
  auto& o = *static_cast<const std::optional<T>*>(s);
  return o ? &*o : nullptr;
}

// The address of a scalar member's value: the slot itself, or the value
// inside its optional (nullptr when absent) for members written as null.
const void* scalarValue(const MemberInfo& m, const void* s) {
  // Without Empty::Null the slot holds the bare value, so reading it as an optional would be
  // wrong.
  if (m.empty != Empty::Null) return s;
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

// May be called only for members with Empty::Null, whose slots are optionals.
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
  // The writer and the validator ask this before they follow a box or an optional, so it must
  // agree with how each kind stores its value. Times, byte strings and maps fall to the default
  // and count as present.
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
// without entries; a present list, even an empty one, is not empty.
bool isEmptyMember(const MemberInfo& m, const void* s) {
  const TypeDesc& t = m.type;
  // Settles absence first. What remains is a held value, and a held value of a nullable member is
  // not empty even when it is "", false or 0.
  if (!isPresent(m, s)) return true;
  switch (t.kind) {
    case Kind::Text:
    // The test of m.empty also guards the cast: under Empty::Null the slot is an optional and not
    // a plain string.
    case Kind::Int64Text: return m.empty != Empty::Null && static_cast<const std::string*>(s)->empty();
    case Kind::Bool: return m.empty != Empty::Null && !*static_cast<const bool*>(s);
    case Kind::Int32:
    case Kind::Int64:
    case Kind::Float:
    case Kind::Double: return m.empty != Empty::Null && numberIsZero(t.kind, s);
    case Kind::DateTime: {
      auto& dt = *static_cast<const DateTime*>(s);
      // The zero instant with another offset counts as set.
      return dt.IsZero() && dt.offset_seconds() == 0;
    }
    case Kind::Bytes: return static_cast<const Bytes*>(s)->empty();
    case Kind::Map: return mapOps(t).size(s) == 0;
    default: return false;
  }
}

// Looks one level deep: a record held in its box makes the outer one non-empty even if it has
// nothing in it, and so does a record held in place, which is present at all times.
bool isEmptyRecord(const RecordInfo& info, const void* rec) {
  for (const auto& m : info.all())
    if (!isEmptyMember(m, m.at(rec))) return false;
  return true;
}

// Reading ------------------------------------------------------------------------

// The member a JSON key names: exactly, else without regard to case. Keys of
// plain records are in byte order; the typed free value's (its keyless
// member comes last) and declared-order records' are not, so they are
// searched in turn.
const MemberInfo* findMember(const RecordInfo& info, const std::string& key) {
  auto members = info.all();
  // The binary search needs the table sorted by strcmp. An exact match is tried over the whole
  // table before case is ignored, so of two keys that differ only in case each finds its own
  // member.
  if (info.form == Form::Plain) {
    auto it = std::lower_bound(members.begin(), members.end(), key, [](const MemberInfo& m, const std::string& k) {
      return std::strcmp(m.key, k.c_str()) < 0;
    });
    if (it != members.end() && key == it->key) return &*it;
  } else {
    for (const auto& m : members)
      if (*m.key && key == m.key) return &m;
  }
  // Among several keys equal but for case, the first in table order wins. Keyless members are
  // passed over, as they name nothing.
  for (const auto& m : members)
    if (*m.key && support::EqualFold(m.key, key)) return &m;
  return nullptr;
}

// Reads from a json::Source: straight from a reply's text, or from a tree.
// Every successful step consumes exactly the value it was given.
class Reader {
 public:
  // With number text kept, free values hold their digits as written; otherwise they are rewritten
  // as doubles.
  explicit Reader(const ReadOptions& o) : toDouble_(!o.keep_number_text) {}

  // Reads the JSON object at the cursor into `rec`; `depth` counts the
  // containers around it.
  Error record(const RecordInfo& info, void* rec, json::Source& src, int depth) {
    json::Kind kind = src.Peek();
    // Null is refused here as well, so callers that allow it deal with it first.
    if (kind != json::Kind::Object) return typeError(json::GoDecodeKind(kind), qualified(info.package, info.name));
    if (depth + 1 > kMaxDepth) return depthError();
    // Saved because nested records set their own name and mode. Without restoring them, a later
    // error in the outer record would name the inner one, and its free values would be read in the
    // wrong form.
    const char* outer = struct_;
    const bool outerMode = toDouble_;
    struct_ = info.name;
    if (info.form == Form::Any) toDouble_ = true;  // typed free values hold doubles
    Error err;
    std::string key;
    src.Enter();
    while (src.NextMember(key)) {
      const MemberInfo* m = findMember(info, key);
      if (info.form == Form::Any) {
        // The value may go both to its member and to the keyless map.
        json::Value value = src.Take();
        // The value was taken out of the source and cannot be read there again, so the member
        // reads it from a source over the copy.
        if (m) {
          auto one = json::SourceOfValue(value);
          err = readMember(*m, rec, *one, depth);
        }
        if (!err) err = anyExtra(info, rec, key, value, depth + 1);
      } else if (m) {
        err = readMember(*m, rec, src, depth);
      } else {
        // An unknown key is ignored, but its value must still be consumed for NextMember to find
        // the next key.
        src.Skip();
      }
      // Leaves the loop rather than the method, so the name and mode below are restored on failure
      // too.
      if (err) break;
    }
    toDouble_ = outerMode;
    struct_ = outer;
    return err;
  }

 private:
  bool toDouble_;
  std::vector<const char*> path_;  // JSON keys from the root
  const char* struct_ = nullptr;   // innermost record being read

  Error readMember(const MemberInfo& m, void* rec, json::Source& src, int depth) {
    // The key is pushed as the table spells it, not as the input did. Popping it on failure loses
    // nothing, since the error text has been built by then.
    path_.push_back(m.key);
    Error err = member(m, m.slot(rec), src, depth + 1);
    path_.pop_back();
    return err;
  }

  // Go's UnmarshalTypeError text.
  Error typeError(const std::string& what, const std::string& type) const {
    // A mismatch at the root has no member to name, so it gives only the two types.
    if (path_.empty() || !struct_) return json::UnmarshalTypeError(what, type);
    // Joins the innermost record's name to the path from the root: a fault in record B, reached by
    // key x and then y, is reported as "B.x.y".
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
    // Goes through the whole table, as an exact key at any place means that the value belongs to
    // its member alone.
    const MemberInfo* bag = nullptr;
    for (const auto& m : info.all()) {
      if (!*m.key)
        bag = &m;
      else if (key == m.key)
        return {};
    }
    if (!bag) return {};
    auto& map = *static_cast<std::map<std::string, json::Value>*>(bag->slot(rec));
    return copyFree(value, map[key], true, false, depth);
  }

  template <class T>
  static void store(void* slot, bool nullable, T v) {
    // The nullable flag decides how the untyped slot is cast, so it must come from the same member
    // as the slot. Callers name T explicitly to match the declared type.
    if (nullable)
      *static_cast<std::optional<T>*>(slot) = std::move(v);
    else
      *static_cast<T*>(slot) = std::move(v);
  }

  Error number(const MemberInfo& m, const std::string& text, void* slot, bool nullable) {
    // Stores only on success, so a refused number leaves the slot as it was. For an Int32 member,
    // 2147483648 is out of range and is reported as "number 2147483648" against int32.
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

  // A free value: read whole, then copied in its held form.
  Error free(json::Source& src, void* slot, int depth) {
    // Null is taken like another value, so the slot then holds a JSON null.
    json::Value v = src.Take();
    return copyFree(v, *static_cast<json::Value*>(slot), toDouble_, false, depth);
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
          // Null makes a boxed record absent. One held in place cannot be absent and keeps what it
          // has.
          if (!t.in_place) t.rec->box.reset(slot);
          return {};
        }
        if (kind != json::Kind::Object) return typeError(json::GoDecodeKind(kind), goTypeName(t.kind, t));
        return record(*t.rec, t.in_place ? slot : t.rec->box.ensure(slot), src, depth);
      }
      case Kind::List: return list(t, slot, src, depth);
      case Kind::Map: return map(t, slot, src, depth);
      default: return scalar(m, slot, src, depth);
    }
  }

  [[gnu::noinline]] Error scalar(const MemberInfo& m, void* slot, json::Source& src, int depth) {
    const TypeDesc& t = m.type;
    const bool nullable = m.empty == Empty::Null;
    const json::Kind kind = src.Peek();
    auto mismatch = [&] { return typeError(json::GoDecodeKind(kind), goTypeName(t.kind, t)); };
    // Comes before the null test, because null is a value that a free member can hold.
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
        // The base64 error is returned as it is, without the field path that a type mismatch
        // carries.
        return base64Decode(src.Text(), *static_cast<Bytes*>(slot));
      case Kind::Enum:
        if (kind != json::Kind::String) return mismatch();
        // Accepts text outside the declared values; membership is checked by the validator, not
        // while reading.
        t.en->opt.set(slot, src.Text());
        return {};
      case Kind::Text:
      case Kind::Int64Text:
        if (kind != json::Kind::String) return mismatch();
        store<std::string>(slot, nullable, src.Text());
        return {};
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
      // Null makes the list absent, while "[]" goes on to assign and leaves it present with no
      // elements. The writer turns the two back into null and [].
      ops.reset(slot);
      return {};
    }
    if (kind != json::Kind::Array) return typeError(json::GoDecodeKind(kind), goTypeName(t.kind, t));
    if (depth + 1 > kMaxDepth) return depthError();
    // Also drops elements from before, so a key that occurs twice gives the second list and not
    // both joined.
    ops.assign(slot, 0);
    src.Enter();
    while (src.NextElement()) {
      // Appended before the value is looked at, so a null keeps its place: ["a", null, "b"] gives
      // three elements.
      void* es = ops.append(slot);
      if (src.Peek() == json::Kind::Null) {  // "" for text, absent otherwise
        src.Skip();
        continue;
      }
      if (auto err = element(t, es, src, depth + 1, true)) return err;
    }
    return {};
  }

  Error map(const TypeDesc& t, void* slot, json::Source& src, int depth) {
    const MapOps& ops = mapOps(t);
    json::Kind kind = src.Peek();
    if (kind == json::Kind::Null) {
      // Clearing happens only for null. An object is put in key by key, without first removing
      // entries the map already has.
      src.Skip();
      ops.clear(slot);
      return {};
    }
    if (kind != json::Kind::Object) return typeError(json::GoDecodeKind(kind), goTypeName(t.kind, t));
    if (depth + 1 > kMaxDepth) return depthError();
    std::string key;
    src.Enter();
    while (src.NextMember(key)) {
      void* vs = ops.put(slot, key);
      if (src.Peek() == json::Kind::Null) {  // the zero value under the key
        src.Skip();
        continue;
      }
      if (auto err = element(t, vs, src, depth + 1, false)) return err;
    }
    return {};
  }

  // One list element (a box when it holds a record) or map value (a record
  // held in place) of kind t.elem; `depth` counts the containers around it.
  Error element(const TypeDesc& t, void* es, json::Source& src, int depth, bool boxed) {
    const json::Kind kind = src.Peek();
    auto mismatch = [&] { return typeError(json::GoDecodeKind(kind), goTypeName(t.elem, t)); };
    switch (t.elem) {
      case Kind::Record: {
        if (kind != json::Kind::Object) return mismatch();
        // The flag says what es points to: a list stores a box that must first be given a record,
        // a map stores the record itself. Mixing them up would cast to the wrong type.
        void* rec = boxed ? t.rec->box.ensure(es) : es;
        return record(*t.rec, rec, src, depth);
      }
      case Kind::Enum:
        if (kind != json::Kind::String) return mismatch();
        t.en->opt.set(es, src.Text());
        return {};
      case Kind::Free: return free(src, es, depth);
      default:
        // Kinds without a case of their own are read as text into a std::string, so the
        // declaration tables may use only text there.
        if (kind != json::Kind::String) return mismatch();
        *static_cast<std::string*>(es) = src.Text();
        return {};
    }
  }
};

// Writing ------------------------------------------------------------------------

class Writer {
 public:
  // Writes `rec` as a JSON object; `depth` counts the containers around it.
  Error record(const RecordInfo& info, const void* rec, json::Value& out, int depth) {
    // Assigns out only once all members are written, so a failure leaves it as it was.
    if (depth + 1 > kMaxDepth) return depthError();
    json::Object obj;
    obj.reserve(info.count);
    for (const auto& m : info.all()) {
      const void* s = m.at(rec);
      if (!*m.key) {  // FORM_ANY: the keyless map's entries follow the named members
        for (const auto& [k, v] : *static_cast<const std::map<std::string, json::Value>*>(s)) {
          obj.emplace_back(k, json::Value());
          if (auto err = copyFree(v, obj.back().second, false, true, depth + 1)) return err;
        }
        continue;
      }
      // Drops a member only if it is both declared Omitted and empty. Others are written with
      // their zero value, or as null when absent.
      if (m.empty == Empty::Omitted && isEmptyMember(m, s)) continue;
      // The value is written in place into the entry just added. Deeper levels add to objects of
      // their own, so the reference stays good during the call.
      obj.emplace_back(m.key, json::Value());
      if (auto err = value(m.type, m, s, obj.back().second, depth + 1)) return err;
    }
    out = json::Value(std::move(obj));
    return {};
  }

  Error list(const TypeDesc& t, const void* s, json::Value& out, int depth) {
    const VecOps& ops = vecOps(t);
    // Tested before the depth, since a null is no container and may stand at the deepest level.
    if (!ops.present(s)) {
      out = json::Value();
      return {};
    }
    if (depth + 1 > kMaxDepth) return depthError();
    json::Array arr(ops.size(s));
    for (size_t i = 0; i < arr.size(); ++i)
      if (auto err = element(t, ops.at(s, i), arr[i], depth + 1)) return err;
    out = json::Value(std::move(arr));
    return {};
  }

 private:
  static Expected<json::Value> number(Kind k, const void* s) {
    switch (k) {
      case Kind::Int32: return json::Value(static_cast<int64_t>(*static_cast<const int32_t*>(s)));
      case Kind::Int64: return json::Value(*static_cast<const int64_t*>(s));
      default: {
        // The width follows the member's kind, so a Float is not formatted as the double it widens
        // to. A number that FormatFloat refuses ends the whole write with its error.
        auto t = k == Kind::Float ? json::FormatFloat(*static_cast<const float*>(s), 32)
                                  : json::FormatFloat(*static_cast<const double*>(s), 64);
        if (!t.ok()) return t.error();
        return json::Value::NumberText(std::move(*t));
      }
    }
  }

  // Records and lists recurse; everything else is written by leaf() and
  // map(), kept out of line so each nesting level costs a small frame.
  Error value(const TypeDesc& t, const MemberInfo& m, const void* s, json::Value& out, int depth) {
    // The cases below, and leaf() with them, dereference boxes and optionals without a test of
    // their own, so absent members must end here.
    if (!isPresent(m, s)) {
      out = json::Value();
      return {};
    }
    switch (t.kind) {
      case Kind::Record: return record(*t.rec, t.in_place ? s : t.rec->box.get(s), out, depth);
      case Kind::List: return list(t, s, out, depth);
      case Kind::Map: return map(t, s, out, depth);
      default: return leaf(t, m, s, out, depth);
    }
  }

  [[gnu::noinline]] Error leaf(const TypeDesc& t, const MemberInfo& m, const void* s, json::Value& out, int depth) {
    switch (t.kind) {
      case Kind::Text:
      case Kind::Int64Text: out = *static_cast<const std::string*>(scalarValue(m, s)); return {};
      case Kind::Bool: out = *static_cast<const bool*>(scalarValue(m, s)); return {};
      case Kind::DateTime: out = static_cast<const DateTime*>(s)->String(); return {};
      case Kind::Bytes: out = base64Encode(*static_cast<const Bytes*>(s)); return {};
      case Kind::Free: return copyFree(*static_cast<const json::Value*>(s), out, false, true, depth);
      case Kind::Enum: out = *t.en->opt.get(s); return {};
      default: {
        auto n = number(t.kind, scalarValue(m, s));
        if (!n.ok()) return n.error();
        out = std::move(*n);
        return {};
      }
    }
  }

  [[gnu::noinline]] Error map(const TypeDesc& t, const void* s, json::Value& out, int depth) {
    if (depth + 1 > kMaxDepth) return depthError();
    // The walk takes a plain callback and one untyped pointer, so the lambda can capture nothing
    // and what it needs travels in this struct.
    struct Ctx {
      Writer* w;
      const TypeDesc* t;
      json::Object obj;
      int depth;
      Error err;
    } ctx{this, &t, {}, depth + 1, {}};
    mapOps(t).each(s, &ctx, [](void* c, const std::string& k, const void* v) {
      auto& x = *static_cast<Ctx*>(c);
      x.obj.emplace_back(k, json::Value());
      // A map holds its records in place, whereas element() expects a box. A record must therefore
      // go straight to record().
      x.err = x.t->elem == Kind::Record ? x.w->record(*x.t->rec, v, x.obj.back().second, x.depth)
                                        : x.w->element(*x.t, v, x.obj.back().second, x.depth);
      return !x.err;
    });
    // The callback cannot return an error itself; it keeps it here and returns false to end the
    // walk.
    if (ctx.err) return ctx.err;
    out = json::Value(std::move(ctx.obj));
    return {};
  }

  // A list element slot (a box for records, an optional for enumerations).
  Error element(const TypeDesc& t, const void* es, json::Value& out, int depth) {
    switch (t.elem) {
      case Kind::Record: {
        const void* rec = t.rec->box.get(es);
        // An empty box is written as null, which list() of Reader reads back as an absent element
        // in the same place.
        if (!rec) {
          out = json::Value();
          return {};
        }
        return record(*t.rec, rec, out, depth);
      }
      case Kind::Enum: {
        const std::string* v = t.en->opt.get(es);
        out = v ? json::Value(*v) : json::Value();
        return {};
      }
      case Kind::Free: return copyFree(*static_cast<const json::Value*>(es), out, false, true, depth);
      default: out = *static_cast<const std::string*>(es); return {};
    }
  }
};

// Validation ---------------------------------------------------------------------

Error failure(int32_t code, std::string name, std::string message, json::Value value,
              std::vector<std::string> values = {}) {
  // Moves all its parts into one shared node; the values list stays empty except for enumeration
  // failures.
  auto f = std::make_shared<ValidationFailure>();
  f->code = code;
  f->name = std::move(name);
  f->value = std::move(value);
  f->values = std::move(values);
  f->message = std::move(message);
  return Error(std::move(f));
}

Error requiredFailure(std::string name) {
  // Built before name is moved into the failure, as it needs the name too.
  std::string message = name + " in body is required";
  return failure(602, std::move(name), std::move(message), json::Value());
}

// `name` is the member's full path: an enumeration failure has no name of its
// own, so prefixing gives it the path and puts the path before " in body".
Error enumFailure(const EnumInfo& info, std::string name, const std::string& value) {
  const auto& allowed = info.values();
  // Name "role" with the values A and B gives "role in body should be one of [A B]". An empty name
  // leaves the message starting with a space, which is the form PrefixFailure completes.
  std::string message = name + " in body should be one of [";
  for (size_t i = 0; i < allowed.size(); ++i) {
    if (i) message += ' ';
    message += allowed[i];
  }
  message += ']';
  return failure(606, std::move(name), std::move(message), json::Value(value), allowed);
}

Error checkEnum(const EnumInfo& info, std::string name, const std::string& value) {
  // An empty text gets no exemption: it fails unless it is listed. Absent enumerations are to be
  // left out by the caller.
  const auto& allowed = info.values();
  if (std::find(allowed.begin(), allowed.end(), value) != allowed.end()) return {};
  return enumFailure(info, std::move(name), value);
}

class Validator {
 public:
  explicit Validator(const FormatRegistry& formats) : formats_(formats) {}

  // `depth` counts the JSON containers around the record's object.
  Error record(const RecordInfo& info, const void* rec, int depth) {
    if (depth + 1 > kMaxDepth) {
      // Sets the depth error apart from ordinary failures. Without the flag each enclosing record
      // would gather it into its list and go on validating.
      tooDeep_ = true;
      return depthError();
    }
    std::vector<Error> failures;
    for (const auto& m : info.all()) {
      // A member without checks is skipped, even when it holds a record with checks of its own.
      if (!m.checks) continue;
      // Gives at most one failure per member, but goes on to the next member, so the list shows
      // what is wrong across the record. A nested record's failures form a list inside this one.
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
  // Names of the enclosing members, joined by dots. Failures are named with
  // the full path when made, which gives the names and messages that
  // PrefixFailure would give level by level, without copying deep failures
  // once per level.
  std::string path_;
  bool tooDeep_ = false;

  // Appends a path segment for the life of the scope.
  class Segment {
   public:
    // The mark is the length before the dot, so the destructor removes the dot too: "a" grows to
    // "a.b" and shrinks back to "a". Scopes must close in reverse order of opening, as they do for
    // locals.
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
    // Can fail only for a member that can be absent. A required plain text of "" passes, since its
    // slot is present at all times.
    if ((m.checks & kRequired) && !isPresent(m, s)) {
      Segment seg(path_, m.key);
      // The failure copies the path before seg is destroyed, so it keeps the full name.
      return requiredFailure(path_);
    }
    if (m.checks & kDateTime) {
      if (Error f = dateTime(m, *static_cast<const DateTime*>(s))) return f;
    }
    if (m.checks & kEnum) {
      // An absent enumeration passes here; whether it may be absent is decided by the required
      // check above.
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
      // Stops at the first failing element. Its position is part of the path, as in "items.2.name"
      // for the third element.
      for (size_t i = 0, n = ops.size(s); i < n; ++i) {
        const void* es = ops.at(s, i);
        Segment seg(path_, m.key);
        Segment index(path_, std::to_string(i));
        if (t.elem == Kind::Record) {
          // An absent element passes. For a held one the depth grows by two, for this record's
          // object and for the list's array.
          if (const void* rec = t.rec->box.get(es))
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
    // The zero time stands for a time not set, so it passes before a checker is even looked up.
    if (dt.IsZero()) return {};
    std::string text = dt.String();
    const FormatRegistry::Checker* check = formats_.Find("date-time");
    if (!check) return failure(601, path_, path_ + "date-time is an invalid type name", json::Value("date-time"));
    // The time is checked as the text it would be written as, by the caller's checker if its
    // registry has one under that name.
    if ((*check)(text)) return {};
    Segment seg(path_, m.key);
    return failure(601, path_, path_ + " in body must be of type date-time: " + support::Quote(text), json::Value(text));
  }

  // Maps of text to record: no entry may hold the empty record.
  [[gnu::noinline]] Error entries(const MemberInfo& m, const void* s) {
    // Carries a pointer to path_, as the callback cannot capture the validator; the segments it
    // opens close before the callback returns.
    struct Ctx {
      const RecordInfo* rec;
      const char* key;
      std::string* path;
      Error err;
    } ctx{m.type.rec, m.key, &path_, {}};
    mapOps(m.type).each(s, &ctx, [](void* c, const std::string& k, const void* v) {
      auto& x = *static_cast<Ctx*>(c);
      // The first empty record ends the walk and is reported as missing, under the member's key
      // and the entry's key. Later ones go unreported.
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
  // A null document succeeds and leaves the record as it was. The null itself stays unread at the
  // cursor.
  if (src.Peek() == json::Kind::Null) return {};
  Reader reader(options);
  return reader.record(info, rec, src, 0);
}

Error ReadValue(const RecordInfo& info, void* rec, const json::Value& value, const ReadOptions& options) {
  // Gives a parsed tree the same path through Reader as text, so both follow the same rules.
  auto src = json::SourceOfValue(value);
  return ReadSource(info, rec, *src, options);
}

// Straight from the text: no tree of a large reply is built.
Error ReadText(const RecordInfo& info, void* rec, std::string_view text, const ReadOptions& options) {
  json::ParseOptions parse;
  // The source gets the same limit as Reader, whose own count does not see into values that it
  // skips.
  parse.max_depth = kMaxDepth;
  auto src = json::SourceOfText(text, nullptr, parse);
  if (!src.ok()) return src.error();
  return ReadSource(info, rec, **src, options);
}

Expected<json::Value> WriteRecord(const RecordInfo& info, const void* rec) {
  // The root counts as having no containers around it, hence depth 0, as in reading and
  // validating.
  json::Value out;
  Writer writer;
  if (auto err = writer.record(info, rec, out, 0)) return err;
  return out;
}

Error ValidateRecord(const RecordInfo& info, const void* rec, const FormatRegistry* formats) {
  // Null selects the default registry. The validator keeps a reference, so a registry passed in
  // must last for the call.
  Validator validator(formats ? *formats : FormatRegistry::Default());
  return validator.record(info, rec, 0);
}

// The empty name makes a message that starts with " in body"; a caller that knows the member adds
// its path with PrefixFailure.
Error ValidateEnum(const EnumInfo& info, const std::string& value) { return checkEnum(info, "", value); }

const std::vector<std::string>& EnumValues(const EnumInfo& info) { return info.values(); }

Expected<std::string> MarshalBinary(const RecordInfo& info, const void* rec) {
  // A record that cannot be written gives its error here, before text is made.
  auto value = WriteRecord(info, rec);
  if (!value.ok()) return value.error();
  return json::Write(*value, json::WriteOptions{.escape_html = true});
}

Error UnmarshalBinary(const RecordInfo& info, void* rec, std::string_view data) {
  // Strips zero bytes from both ends but not from within: two of them, then "{}", then one more
  // leaves "{}". Data of nothing but zero bytes becomes empty text.
  size_t b = data.find_first_not_of('\0');
  if (b == std::string_view::npos) data = {};
  else data = data.substr(b, data.find_last_not_of('\0') - b + 1);
  ReadOptions options;
  options.keep_number_text = false;
  // Reads into the record itself, so members the text does not name keep their values, and a
  // failure part way leaves those already read.
  return ReadText(info, rec, data, options);
}

Expected<std::string> MarshalAny(const void* any) { return MarshalBinary(ProtobufAny::kInfo, any); }

Error UnmarshalAny(void* any, std::string_view text) {
  // Reads into a new object and moves it over at the end. On failure the target is thus untouched,
  // and on success nothing of its old content remains; the text "null" resets it.
  ProtobufAny fresh;
  ReadOptions options;
  options.keep_number_text = false;
  if (auto err = ReadText(ProtobufAny::kInfo, &fresh, text, options)) return err;
  *static_cast<ProtobufAny*>(any) = std::move(fresh);
  return {};
}

std::vector<std::string> ParseEnumValues(const char* name, const char* json_values) {
  auto value = json::Parse(json_values);
  std::vector<std::string> out;
  if (value.ok() && value->is_array()) {
    for (const auto& v : value->as_array()) {
      // Stops at the first value that is not text, which leaves out shorter than the array. The
      // size comparison below then refuses the whole list; an empty array passes and gives no
      // values.
      if (!v.is_string()) break;
      out.push_back(v.as_string());
    }
    if (out.size() == value->as_array().size()) return out;
  }
  // A broken declaration is a programming fault that no input can reach.
  std::fprintf(stderr, "models: bad value list of enumeration %s\n", name);
  std::abort();
}

}  // namespace detail
}  // namespace platform_service::models
