// A JSON Schema validator for the keywords the workflow schema uses, with the
// violation texts and order of the validator the platform's tools expect.
//
//   auto schema = jsonschema::Compile(schema_value);
//   if (!schema.ok()) return schema.error();
//   for (const auto& v : schema->Validate(document)) out += v.field + ": " + v.description + "\n";
//
// Keywords: type, properties, patternProperties, additionalProperties,
// required, enum, const, pattern (RE2), minLength, maxLength, minimum,
// maximum, minItems, uniqueItems, maxProperties, items, oneOf, allOf, if,
// then and $ref to "#/$defs/<name>"; $schema, $id, $defs, title,
// description and default are annotations. Any other keyword, or a
// reference that points outside the schema, fails compilation.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/json/json.h"
#include "lib/support/error.h"

namespace jsonschema {

struct Violation {
  // "(root)" for the document, else the members and list positions from the
  // root joined by "." ("jobs.build.steps.0").
  std::string field;
  std::string description;
  friend bool operator==(const Violation&, const Violation&) = default;
};

struct Node;

class Schema {
 public:
  Schema();
  ~Schema();
  Schema(Schema&&) noexcept;
  Schema& operator=(Schema&&) noexcept;

  // Violations in a fixed order: at each value the combinations (oneOf,
  // allOf, if/then), then the checks of its kind (numbers: maximum, minimum;
  // lists: items, minItems, uniqueItems; objects: maxProperties, required,
  // each member in document order against patternProperties or
  // additionalProperties), then const and enum, then text checks (minLength,
  // maxLength, pattern), then the members named in properties in schema
  // order. A type mismatch stops the checks of that value. A failed oneOf
  // with no matching alternative adds the violations of the alternative that
  // came closest (the first of the best score).
  std::vector<Violation> Validate(const json::Value& document) const;

 private:
  friend support::Expected<Schema> Compile(const json::Value& schema);
  std::vector<std::unique_ptr<Node>> nodes_;
  const Node* root_ = nullptr;
};

// Failures read "schema <path>: <what>".
support::Expected<Schema> Compile(const json::Value& schema);

}  // namespace jsonschema
