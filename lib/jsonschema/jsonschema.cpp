// Schema compilation into a node graph and validation with scored results,
// so that a failed oneOf can name the alternative that came closest.
#include "lib/jsonschema/jsonschema.h"

#include <re2/re2.h>

#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "lib/support/text.h"
#include "lib/support/text_map.h"

namespace jsonschema {

// One compiled schema object. The node pointers in it own nothing: the nodes live in the vector
// that Compiler is given, so a definition can refer to itself without an ownership cycle.
struct Node {
  // ref_name is filled while the keywords are read and ref afterwards, once the definitions are
  // known. While ref is set, validation goes to the target and reads nothing else here.
  std::string ref_name;  // the definition a $ref names
  const Node* ref = nullptr;
  // An empty list accepts a value of any type.
  std::vector<std::string> types;
  std::vector<std::pair<std::string, const Node*>> properties;
  std::vector<std::pair<std::unique_ptr<RE2>, const Node*>> pattern_properties;
  // Applies to members that neither properties nor pattern_properties cover. additional_schema is
  // set together with the Schema case.
  enum class Additional { Any, None, Schema } additional = Additional::Any;
  const Node* additional_schema = nullptr;
  std::vector<std::string> required;
  std::optional<std::vector<json::Value>> enum_values;
  // The optional keeps {"const": null}, which demands null, apart from a schema without const.
  std::optional<json::Value> const_value;
  std::unique_ptr<RE2> pattern;
  std::optional<int64_t> min_length, max_length, min_items, max_properties;
  std::optional<double> minimum, maximum;
  // The bounds as number_text() gives them, kept for messages: formatting the double with
  // std::to_string would turn 0.5 into 0.500000.
  std::string minimum_text, maximum_text;
  bool unique_items = false;
  const Node* items = nullptr;
  std::vector<const Node*> one_of, all_of;
  // These two work as a pair; validation skips the condition unless both are set.
  const Node* if_schema = nullptr;
  const Node* then_schema = nullptr;
};

// The special members are defined here because destroying a unique_ptr<Node> needs the complete
// Node type.
Schema::Schema() = default;
Schema::~Schema() = default;
Schema::Schema(Schema&&) noexcept = default;
Schema& Schema::operator=(Schema&&) noexcept = default;

namespace {

constexpr std::string_view kDefsRef = "#/$defs/";

// Compact JSON text with keys sorted: equal values give equal texts.
std::string canonical(const json::Value& v) { return json::Write(v, {.escape_html = true, .sort_keys = true}); }

// Turns schema JSON into nodes appended to the caller's vector. The first problem met ends the
// compilation with an error that carries the path inside the schema.
class Compiler {
 public:
  explicit Compiler(std::vector<std::unique_ptr<Node>>& nodes) : nodes_(nodes) {}

  // Works in three steps: a node for each definition, then the contents of the definitions and the
  // root, then the links from references to their targets.
  support::Expected<const Node*> Run(const json::Value& schema) {
    if (!schema.is_object()) return fail("", "is not an object");
    if (const json::Value* defs = schema.find("$defs")) {
      if (!defs->is_object()) return fail("/$defs", "is not an object");
      // Every definition gets its node first, so that references may point forward.
      for (const auto& [name, def] : defs->as_object()) defs_[name] = make();
      for (const auto& [name, def] : defs->as_object()) {
        if (auto err = fill(*defs_[name], def, "/$defs/" + name)) return err;
      }
    }
    Node* root = make();
    if (auto err = fill(*root, schema, "")) return err;
    // Runs last because a reference can sit in any nested node, and make() has by now added them
    // all. The name is looked up whole, so "#/$defs/a/b" needs a definition called "a/b" and does
    // not step into "a".
    for (const auto& n : nodes_) {
      if (n->ref_name.empty()) continue;
      auto it = defs_.find(n->ref_name);
      if (it == defs_.end()) return support::Error::New("schema: unresolvable reference " + support::Quote(kDefsRef.data() + n->ref_name));
      n->ref = it->second;
    }
    return static_cast<const Node*>(root);
  }

 private:
  // The vector may reallocate as it grows, but each Node has its own heap allocation, so pointers
  // handed out earlier stay valid.
  Node* make() {
    nodes_.push_back(std::make_unique<Node>());
    return nodes_.back().get();
  }

  // The path is appended to "#", so a bad type in definition item reads "schema #/$defs/item/type:
  // ...".
  static support::Error fail(const std::string& path, const std::string& what) {
    return support::Error::New("schema " + (path.empty() ? std::string("#") : "#" + path) + ": " + what);
  }

  // Compiles a nested schema into a node of its own. It recurses through fill, so nesting in the
  // schema becomes depth on the call stack.
  support::Expected<const Node*> sub(const json::Value& v, const std::string& path) {
    Node* n = make();
    if (auto err = fill(*n, v, path)) return err;
    return static_cast<const Node*>(n);
  }

  support::Error count(const json::Value& v, const std::string& path, std::optional<int64_t>& out) {
    // The test is on the spelling, not the value: 5 passes, while 2.0, 1e2 and -1 are all refused.
    // The text that reaches the conversion below is therefore plain digits.
    if (!v.is_number() || v.number_text().find_first_of(".eE-") != std::string::npos) {
      return fail(path, "must be a whole number of at least 0");
    }
    out = std::stoll(v.number_text());
    return {};
  }

  // Keywords that put no demand on a value and are skipped. $defs counts as one at the root, where
  // Run has already compiled it; deeper down it falls through to the unsupported keyword error.
  static bool annotation(const std::string& key, const std::string& path) {
    return key == "$schema" || key == "$id" || key == "title" || key == "description" || key == "default" ||
           (key == "$defs" && path.empty());
  }

  // Reads the keywords of one schema object into n and compiles nested schemas on the way. path is
  // the place of v within the schema and is used in error texts and to recognise the root.
  support::Error fill(Node& n, const json::Value& v, const std::string& path) {
    if (!v.is_object()) return fail(path, "is not an object");
    for (const auto& [key, value] : v.as_object()) {
      std::string at = path + "/" + key;
      if (annotation(key, path)) continue;
      if (key == "$ref") {
        if (!value.is_string() || value.as_string().rfind(kDefsRef, 0) != 0) {
          return fail(at, "only references to \"#/$defs/<name>\" are supported");
        }
        // Only the name is stored, since the target may not be filled in yet; Run sets the
        // pointer.
        n.ref_name = value.as_string().substr(kDefsRef.size());
      } else if (key == "type") {
        if (value.is_string()) {
          n.types.push_back(value.as_string());
        } else if (value.is_array()) {
          for (const auto& t : value.as_array()) {
            if (!t.is_string()) return fail(at, "type names must be text");
            n.types.push_back(t.as_string());
          }
        } else {
          return fail(at, "must be a type name or a list of them");
        }
        // A misspelt type would otherwise compile and then fail to fit any value, so it is refused
        // here.
        static const std::set<std::string> known = {"null", "boolean", "object", "array", "number", "integer", "string"};
        for (const auto& t : n.types) {
          if (!known.count(t)) return fail(at, "unknown type " + support::Quote(t));
        }
      } else if (key == "properties" || key == "patternProperties") {
        if (!value.is_object()) return fail(at, "is not an object");
        for (const auto& [name, prop] : value.as_object()) {
          auto child = sub(prop, at + "/" + name);
          if (!child.ok()) return child.error();
          if (key == "properties") {
            n.properties.emplace_back(name, *child);
            continue;
          }
          // Quiet keeps RE2 from logging a bad pattern; the reason goes into the returned error
          // instead.
          auto re = std::make_unique<RE2>(name, RE2::Quiet);
          if (!re->ok()) return fail(at, "bad pattern " + support::Quote(name) + ": " + re->error());
          n.pattern_properties.emplace_back(std::move(re), *child);
        }
      } else if (key == "additionalProperties") {
        if (value.is_bool()) {
          n.additional = value.as_bool() ? Node::Additional::Any : Node::Additional::None;
        } else {
          auto child = sub(value, at);
          if (!child.ok()) return child.error();
          n.additional = Node::Additional::Schema;
          n.additional_schema = *child;
        }
      } else if (key == "required") {
        if (!value.is_array()) return fail(at, "is not a list");
        for (const auto& r : value.as_array()) {
          if (!r.is_string()) return fail(at, "member names must be text");
          n.required.push_back(r.as_string());
        }
      } else if (key == "enum") {
        if (!value.is_array() || value.as_array().empty()) return fail(at, "must be a list of values");
        n.enum_values = value.as_array();
      } else if (key == "const") {
        n.const_value = value;
      } else if (key == "pattern") {
        if (!value.is_string()) return fail(at, "is not text");
        n.pattern = std::make_unique<RE2>(value.as_string(), RE2::Quiet);
        if (!n.pattern->ok()) return fail(at, "bad pattern: " + n.pattern->error());
      } else if (key == "minLength" || key == "maxLength" || key == "minItems" || key == "maxProperties") {
        // Binds to the member that belongs to the keyword, so that one call to count serves all
        // four.
        auto& slot = key == "minLength" ? n.min_length
                     : key == "maxLength" ? n.max_length
                     : key == "minItems"  ? n.min_items
                                          : n.max_properties;
        if (auto err = count(value, at, slot)) return err;
      } else if (key == "minimum" || key == "maximum") {
        if (!value.is_number()) return fail(at, "is not a number");
        (key == "minimum" ? n.minimum : n.maximum) = value.as_double();
        (key == "minimum" ? n.minimum_text : n.maximum_text) = value.number_text();
      } else if (key == "uniqueItems") {
        if (!value.is_bool()) return fail(at, "is not a boolean");
        n.unique_items = value.as_bool();
      } else if (key == "items") {
        auto child = sub(value, at);
        if (!child.ok()) return child.error();
        n.items = *child;
      } else if (key == "oneOf" || key == "allOf") {
        if (!value.is_array() || value.as_array().empty()) return fail(at, "must be a list of schemas");
        auto& list = key == "oneOf" ? n.one_of : n.all_of;
        // The index becomes part of the path: a fault in the third alternative is reported under
        // "/oneOf/2".
        int i = 0;
        for (const auto& alt : value.as_array()) {
          auto child = sub(alt, at + "/" + std::to_string(i++));
          if (!child.ok()) return child.error();
          list.push_back(*child);
        }
      } else if (key == "if" || key == "then") {
        auto child = sub(value, at);
        if (!child.ok()) return child.error();
        (key == "if" ? n.if_schema : n.then_schema) = *child;
      } else {
        // Refusing the keyword tells the schema's author that it would not be enforced, instead of
        // silently dropping the check.
        return fail(at, "unsupported keyword");
      }
    }
    // A reference stands for its target alone: a check beside it would go unseen.
    if (!n.ref_name.empty()) {
      // Needs a second pass because $ref may come after the other keys. A title beside $ref is
      // accepted, a minLength beside it is not.
      for (const auto& [key, value] : v.as_object()) {
        if (key != "$ref" && !annotation(key, path)) return fail(path, "$ref beside " + support::Quote(key));
      }
    }
    return {};
  }

  std::vector<std::unique_ptr<Node>>& nodes_;
  std::map<std::string, Node*> defs_;
};

// The violations found at one value and below it, and how well it fitted.
struct Result {
  std::vector<Violation> errors;
  // Rises by one for passed stages and drops by two for each violation. It ranks failed oneOf
  // alternatives and has no part in valid().
  int score = 0;
  bool valid() const { return errors.empty(); }
  void merge(Result&& other) {
    for (auto& e : other.errors) errors.push_back(std::move(e));
    score += other.score;
  }
};

// Goes by value, so 1.0 and 1e2 are integers and 1.5 is not. The isfinite test is needed because
// infinity equals its own floor. Expects a number.
bool isInteger(const json::Value& v) {
  const std::string& t = v.number_text();
  if (t.find_first_of(".eE") == std::string::npos) return true;
  double d = v.as_double();
  return std::isfinite(d) && std::floor(d) == d;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which gives code points for
// well-formed text: "é" is two bytes, C3 and A9, and counts as one.
size_t runeCount(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Walks a document alongside the nodes. path_ is shared by the whole walk and names the current
// value, so each push needs its pop before the next sibling is visited.
class Validator {
 public:
  // Checks v into a fresh Result, which lets the caller drop a failed attempt or merge it. path_
  // carries on from the caller, so violations found here still have their full place in the
  // document.
  Result sub(const Node& n, const json::Value& v) {
    Result r;
    walk(n, v, r);
    return r;
  }

  void push(std::string segment) { path_.push_back(std::move(segment)); }
  void pop() { path_.pop_back(); }

 private:
  // Joins the segments with dots, as in "tags.2" for the third element of tags.
  std::string field() const {
    if (path_.empty()) return "(root)";
    std::string out;
    for (const auto& p : path_) {
      if (!out.empty()) out += '.';
      out += p;
    }
    return out;
  }

  // Takes the field from path_ at the time of the call, so it must run while the path still points
  // at the offending value.
  void add(Result& r, std::string description) {
    r.errors.push_back(Violation{field(), std::move(description)});
    r.score -= 2;
  }

  static const char* given(const json::Value& v) {
    switch (v.kind()) {
      case json::Kind::Null: return "null";
      case json::Kind::Bool: return "boolean";
      case json::Kind::Number: return isInteger(v) ? "integer" : "number";
      case json::Kind::String: return "string";
      case json::Kind::Array: return "array";
      case json::Kind::Object: return "object";
    }
    return "";
  }

  static bool typeFits(const Node& n, const json::Value& v) {
    if (n.types.empty()) return true;
    std::string g = given(v);
    for (const auto& t : n.types) {
      // An integer also satisfies "number", but a number with a fraction does not satisfy
      // "integer".
      if (t == g || (t == "number" && g == "integer")) return true;
    }
    return false;
  }

  // A single type is shown bare and several as a list, such as [string,null].
  static std::string expected(const Node& n) {
    if (n.types.size() == 1) return n.types[0];
    std::string out = "[";
    for (size_t i = 0; i < n.types.size(); ++i) out += (i ? "," : "") + n.types[i];
    return out + "]";
  }

  // Checks one value against one node and adds to r. The order of the stages fixes the order of
  // the violations: an object's own come before those of its named properties.
  void walk(const Node& n, const json::Value& v, Result& r) {
    if (n.ref) return walk(*n.ref, v, r);
    if (!typeFits(n, v)) {
      add(r, "Invalid type. Expected: " + expected(n) + ", given: " + given(v));
      // Stopping here leaves a value of the wrong type with one violation and a score of -2,
      // without follow-up errors from the other keywords.
      return;
    }
    combinations(n, v, r);
    if (v.is_number()) numberChecks(n, v, r);
    if (v.is_array()) arrayChecks(n, v, r);
    if (v.is_object()) objectChecks(n, v, r);
    common(n, v, r);
    if (v.is_string()) stringChecks(n, v, r);
    // Named properties share r, so their points and violations count towards the enclosing object.
    // Absent ones are passed over; required reports those in objectChecks.
    if (v.is_object()) {
      for (const auto& [name, child] : n.properties) {
        const json::Value* member = v.find(name);
        if (!member) continue;
        push(name);
        walk(*child, *member, r);
        pop();
      }
    }
    r.score++;
  }

  // Runs the nested schemas through sub, so that their outcome can be judged before anything
  // reaches r.
  void combinations(const Node& n, const json::Value& v, Result& r) {
    if (!n.one_of.empty()) {
      int matched = 0;
      std::optional<Result> best;
      for (const Node* alt : n.one_of) {
        Result attempt = sub(*alt, v);
        if (attempt.valid()) {
          // The strict comparison keeps the earlier alternative on a tie. For {"a":1}, a string
          // alternative scores -2, while an object alternative requiring a and b scores 3: four
          // stages and the present a give 5, the missing b takes 2. The object alternative is
          // kept, so the message says that b is missing.
          matched++;
        } else if (matched == 0 && (!best || attempt.score > best->score)) {
          best = std::move(attempt);
        }
      }
      if (matched != 1) {
        add(r, "Must validate one and only one schema (oneOf)");
        // Details are added when nothing matched. With two or more matches there is no failed
        // alternative to explain, and the general message stands alone.
        if (matched == 0 && best) r.merge(std::move(*best));
      }
    }
    if (!n.all_of.empty()) {
      size_t matched = 0;
      for (const Node* part : n.all_of) {
        Result attempt = sub(*part, v);
        if (attempt.valid()) matched++;
        // Every part is merged, valid or not, so the score reflects them all and the violations of
        // the parts come before the summary.
        r.merge(std::move(attempt));
      }
      if (matched != n.all_of.size()) add(r, "Must validate all the schemas (allOf)");
    }
    // The result of "if" is used as a condition and then dropped: its violations are not reported
    // and its score does not count.
    if (n.if_schema && n.then_schema && sub(*n.if_schema, v).valid()) {
      Result then = sub(*n.then_schema, v);
      if (!then.valid()) {
        add(r, "Must validate \"then\" as \"if\" was valid");
        r.merge(std::move(then));
      }
    }
    r.score++;
  }

  // Both bounds are inclusive: with a maximum of 10, the value 10 passes.
  void numberChecks(const Node& n, const json::Value& v, Result& r) {
    double d = v.as_double();
    if (n.maximum && d > *n.maximum) add(r, "Must be less than or equal to " + n.maximum_text);
    if (n.minimum && d < *n.minimum) add(r, "Must be greater than or equal to " + n.minimum_text);
    r.score++;
  }

  void arrayChecks(const Node& n, const json::Value& v, Result& r) {
    const json::Array& items = v.as_array();
    if (n.items) {
      for (size_t i = 0; i < items.size(); ++i) {
        push(std::to_string(i));
        r.merge(sub(*n.items, items[i]));
        pop();
      }
    }
    if (n.min_items && static_cast<int64_t>(items.size()) < *n.min_items) {
      add(r, "Array must have at least " + std::to_string(*n.min_items) + " items");
    }
    if (n.unique_items) {
      support::TextMap<size_t> seen;
      for (size_t j = 0; j < items.size(); ++j) {
        std::string text = canonical(items[j]);
        auto it = seen.find(text);
        if (it != seen.end()) {
          add(r, "array items[" + std::to_string(it->second) + "," + std::to_string(j) + "] must be unique");
        }
        // Moves on to the latest position, so each repeat is paired with the one before it: three
        // equal items give [0,1] and [1,2], not [0,2].
        seen[text] = j;
      }
    }
    r.score++;
  }

  // Checks the member count, the required names and the members that patterns or
  // additionalProperties cover. Values of named properties are left to walk.
  void objectChecks(const Node& n, const json::Value& v, Result& r) {
    const json::Object& members = v.as_object();
    if (n.max_properties && static_cast<int64_t>(members.size()) > *n.max_properties) {
      add(r, "Must have at most " + std::to_string(*n.max_properties) + " properties");
    }
    for (const auto& name : n.required) {
      if (v.find(name)) {
        r.score++;
      } else {
        add(r, name + " is required");
      }
    }
    for (const auto& [key, value] : members) {
      bool named = false;
      // Being named does not exempt a member from the patterns below; one that is both named and
      // matched has to satisfy both schemas.
      for (const auto& p : n.properties) named = named || p.first == key;
      bool patterned = false;
      for (const auto& [re, child] : n.pattern_properties) {
        // PartialMatch is unanchored, so the pattern "a" covers the key "cat" unless it is written
        // with ^ and $. All patterns are tried, and each match applies its schema.
        if (!RE2::PartialMatch(key, *re)) continue;
        patterned = true;
        push(key);
        r.merge(sub(*child, value));
        pop();
      }
      if (patterned) r.score++;
      if (named || patterned) continue;
      if (n.additional == Node::Additional::None) {
        add(r, "Additional property " + key + " is not allowed");
      } else if (n.additional == Node::Additional::Schema) {
        push(key);
        r.merge(sub(*n.additional_schema, value));
        pop();
      }
    }
    r.score++;
  }

  // Compares const and enum by canonical text, so {"b":1,"a":2} equals {"a":2,"b":1}. The text of
  // v is built only when one of the two keywords is present.
  void common(const Node& n, const json::Value& v, Result& r) {
    std::string text;
    if (n.const_value || n.enum_values) text = canonical(v);
    if (n.const_value && text != canonical(*n.const_value)) {
      add(r, field() + " does not match: " + canonical(*n.const_value));
    }
    if (n.enum_values) {
      bool found = false;
      std::string allowed;
      for (const auto& e : *n.enum_values) {
        std::string t = canonical(e);
        found = found || t == text;
        // The list is collected even after a match, but used only when none was found.
        allowed += (allowed.empty() ? "" : ", ") + t;
      }
      if (!found) add(r, field() + " must be one of the following: " + allowed);
    }
    r.score++;
  }

  void stringChecks(const Node& n, const json::Value& v, Result& r) {
    const std::string& s = v.as_string();
    // The length is computed only when a bound needs it, since counting reads the whole string.
    size_t length = (n.min_length || n.max_length) ? runeCount(s) : 0;
    if (n.min_length && static_cast<int64_t>(length) < *n.min_length) {
      add(r, "String length must be greater than or equal to " + std::to_string(*n.min_length));
    }
    if (n.max_length && static_cast<int64_t>(length) > *n.max_length) {
      add(r, "String length must be less than or equal to " + std::to_string(*n.max_length));
    }
    // As with member names, the pattern may match anywhere in the string.
    if (n.pattern && !RE2::PartialMatch(s, *n.pattern)) {
      add(r, "Does not match pattern '" + n.pattern->pattern() + "'");
    }
    r.score++;
  }

  std::vector<std::string> path_;
};

}  // namespace

// The compiler appends straight into the nodes of out. root_ stays valid when out is moved into
// the return value, because moving the vector leaves the nodes where they are on the heap.
support::Expected<Schema> Compile(const json::Value& schema) {
  Schema out;
  Compiler compiler(out.nodes_);
  auto root = compiler.Run(schema);
  if (!root.ok()) return root.error();
  out.root_ = *root;
  return out;
}

std::vector<Violation> Schema::Validate(const json::Value& document) const {
  // A Schema that has no root, not having come from Compile, reports no violations.
  if (!root_) return {};
  // A new Validator for each call starts with an empty path, so violations at the top are reported
  // as "(root)".
  Validator v;
  return v.sub(*root_, document).errors;
}

}  // namespace jsonschema
