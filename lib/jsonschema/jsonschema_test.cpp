// Tests of the JSON Schema validator: each keyword's text, the order of the
// violations, the closest oneOf alternative, and compilation failures.
#include "lib/jsonschema/jsonschema.h"

#include <gtest/gtest.h>

namespace {

// Pins both the wording and the order of violations by flattening each validation into one string
// and comparing it with a literal. A case passes through check, which compiles the schema, parses
// the document and joins the results; a document that fits gives an empty string. The first test
// runs many documents against one broad schema, and the second gives each case its own small
// schema that must be refused. The cases are independent, since every call compiles the schema
// afresh.
json::Value parse(const char* text) {
  auto v = json::Parse(text);
  // A fatal ASSERT_TRUE needs a void function, so a literal that doesn't parse marks the test
  // failed and the run goes on with a default value.
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json::Value();
}

// A schema that is refused returns before the document is parsed, and the "compile: " prefix keeps
// that result apart from violation lines. Lines stay in the order Validate gave them, so two
// swapped violations fail a case.
std::string check(const json::Value& schema, const char* document) {
  auto compiled = jsonschema::Compile(schema);
  if (!compiled.ok()) return "compile: " + compiled.error().Text();
  std::string out;
  for (const auto& v : compiled->Validate(parse(document))) out += v.field + ": " + v.description + "\n";
  return out;
}

// The root holds just $ref and $defs because a constraint such as "type" beside $ref is refused,
// while "pick" shows that a description there is accepted. Both "pick" alternatives take "both"
// with an empty schema, so {"both":1} fits the two at once and oneOf fails with no closest
// alternative to report.
const char* kSchema = R"({
  "$ref": "#/$defs/Doc",
  "$defs": {
    "Doc": {
      "type": "object",
      "additionalProperties": false,
      "required": ["name", "kind"],
      "maxProperties": 4,
      "properties": {
        "name": {"type": "string", "minLength": 2, "maxLength": 4, "pattern": "^[a-z]+$"},
        "kind": {"type": "string", "enum": ["a", "b"]},
        "mode": {"type": "string", "const": "inherit"},
        "n": {"type": "number", "minimum": 1, "maximum": 10},
        "i": {"type": "integer"},
        "list": {"type": "array", "minItems": 2, "uniqueItems": true, "items": {"type": "integer"}},
        "vars": {"type": "object", "additionalProperties": false,
                 "patternProperties": {"^[A-Z]+$": {"type": "boolean"}}},
        "free": {"type": "object", "additionalProperties": {"type": "string"}},
        "pick": {"$ref": "#/$defs/Pick", "description": "one of two forms"},
        "typed": {"$ref": "#/$defs/Typed"}
      }
    },
    "Pick": {"oneOf": [
      {"type": "object", "additionalProperties": false, "properties": {"a": {"type": "string"}, "both": {}}},
      {"type": "object", "additionalProperties": false, "properties": {"b": {"type": "string"}, "both": {}}}
    ]},
    "Typed": {"type": "object", "allOf": [
      {"if": {"properties": {"t": {"const": "x"}}, "required": ["t"]}, "then": {"required": ["x"]}},
      {"properties": {"t": {"type": "string"}}}
    ]}
  }
})";

// Some cases turn on small details. "abcé" is five bytes but four characters and draws no
// maxLength violation, so length counts characters. The integer type accepts 2.0 but not 1.5. In
// [1,2,1,1] a repeat is paired with the nearest earlier equal item, giving [0,2] and [2,3] but not
// [0,3]. For {"b":"x","c":2} the first alternative rejects both members and the second rejects
// just c, so the second one is reported.
TEST(JSONSchema, ViolationsAndTheirOrder) {
  json::Value schema = parse(kSchema);
  const struct {
    const char* document;
    const char* want;
  } cases[] = {
      {R"({"name":"ab","kind":"a"})", ""},
      {"null", "(root): Invalid type. Expected: object, given: null\n"},
      {"[]", "(root): Invalid type. Expected: object, given: array\n"},
      {R"({})", "(root): name is required\n(root): kind is required\n"},
      {R"({"name":"ab","kind":"c","x":1,"y":2})",
       "(root): Additional property x is not allowed\n(root): Additional property y is not allowed\n"
       "kind: kind must be one of the following: \"a\", \"b\"\n"},
      {R"({"name":"ab","kind":"a","n":1,"i":2,"mode":"x"})",
       "(root): Must have at most 4 properties\nmode: mode does not match: \"inherit\"\n"},
      {R"({"name":"A","kind":"a"})",
       "name: String length must be greater than or equal to 2\nname: Does not match pattern '^[a-z]+$'\n"},
      {R"({"name":"abcdé","kind":"a"})",
       "name: String length must be less than or equal to 4\nname: Does not match pattern '^[a-z]+$'\n"},
      {R"({"name":"abcé","kind":"a"})", "name: Does not match pattern '^[a-z]+$'\n"},
      {R"({"name":"ab","kind":5})", "kind: Invalid type. Expected: string, given: integer\n"},
      {R"({"name":"ab","kind":"a","n":0.5})", "n: Must be greater than or equal to 1\n"},
      {R"({"name":"ab","kind":"a","n":11})", "n: Must be less than or equal to 10\n"},
      {R"({"name":"ab","kind":"a","i":1.5})", "i: Invalid type. Expected: integer, given: number\n"},
      {R"({"name":"ab","kind":"a","i":2.0})", ""},
      {R"({"name":"ab","kind":"a","list":[true]})",
       "list.0: Invalid type. Expected: integer, given: boolean\nlist: Array must have at least 2 items\n"},
      {R"({"name":"ab","kind":"a","list":[1,2,1,1]})",
       "list: array items[0,2] must be unique\nlist: array items[2,3] must be unique\n"},
      {R"({"name":"ab","kind":"a","vars":{"OK":true,"bad":true,"NO":1}})",
       "vars: Additional property bad is not allowed\nvars.NO: Invalid type. Expected: boolean, given: integer\n"},
      {R"({"name":"ab","kind":"a","free":{"a":"x","b":[]}})", "free.b: Invalid type. Expected: string, given: array\n"},
      {R"({"name":"ab","kind":"a","pick":{"a":"x"}})", ""},
      // Both alternatives fit: no closest one is named.
      {R"({"name":"ab","kind":"a","pick":{"both":1}})", "pick: Must validate one and only one schema (oneOf)\n"},
      // Neither fits; the first of the best score is named.
      {R"({"name":"ab","kind":"a","pick":{"a":"x","b":"y"}})",
       "pick: Must validate one and only one schema (oneOf)\npick: Additional property b is not allowed\n"},
      {R"({"name":"ab","kind":"a","pick":{"b":"x","c":2}})",
       "pick: Must validate one and only one schema (oneOf)\npick: Additional property c is not allowed\n"},
      // Equal scores: the first alternative is named.
      {R"({"name":"ab","kind":"a","pick":{"b":1}})",
       "pick: Must validate one and only one schema (oneOf)\npick: Additional property b is not allowed\n"},
      {R"({"name":"ab","kind":"a","typed":{"t":"x"}})",
       "typed: Must validate \"then\" as \"if\" was valid\ntyped: x is required\n"
       "typed: Must validate all the schemas (allOf)\n"},
      {R"({"name":"ab","kind":"a","typed":{"t":"y"}})", ""},
  };
  for (const auto& c : cases) {
    // Names the document in a failure message, as the expected text alone doesn't tell which row
    // broke.
    SCOPED_TRACE(c.document);
    EXPECT_EQ(check(schema, c.document), c.want);
  }
}

// The path in a message starts at "#" and ends in the offending keyword, except for an
// unresolvable reference, which has no path. The text after "bad pattern: " is RE2's own, so a
// library that words it differently would fail that row.
TEST(JSONSchema, CompileFailures) {
  const struct {
    const char* schema;
    const char* want;
  } cases[] = {
      {"[]", "compile: schema #: is not an object"},
      {R"({"format":"uri"})", "compile: schema #/format: unsupported keyword"},
      {R"({"$ref":"http://example.com/x"})", R"(compile: schema #/$ref: only references to "#/$defs/<name>" are supported)"},
      {R"({"$ref":"#/$defs/Missing"})", R"(compile: schema: unresolvable reference "#/$defs/Missing")"},
      {R"({"$defs":{"A":{"type":"string"}},"$ref":"#/$defs/A","type":"object"})", R"(compile: schema #: $ref beside "type")"},
      {R"({"pattern":"(unclosed"})", "compile: schema #/pattern: bad pattern: missing ): (unclosed"},
      {R"({"type":"text"})", R"(compile: schema #/type: unknown type "text")"},
      {R"({"minLength":-1})", "compile: schema #/minLength: must be a whole number of at least 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.schema);
    // The "{}" just fills the parameter. If a schema compiled by mistake, the result would lack
    // the "compile: " prefix and the comparison would fail.
    EXPECT_EQ(check(parse(c.schema), "{}"), c.want);
  }
}

}  // namespace
