// The JORV records, declared in records.def and run by the record engine:
// reading reply bodies into them and projecting one record onto another.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/json/json.h"
#include "lib/records/records.h"
#include "lib/support/error.h"

namespace jorv_service {

#define MODEL_DECLARATIONS "lib/services/jorv/records.def"
#include "lib/records/declare_structs.inc"

enum class Record {
#define MODEL_RECORD(Name, Form) Name,
#include "lib/services/jorv/records.def"
};

// A record's member keys in the order they are written, embedded members
// first.
struct MemberSpec {
  std::string_view key;
};
struct RecordType {
  std::string_view name;
  std::vector<MemberSpec> members;
};

const RecordType& TypeOf(Record record);

// Reads a whole reply body into `record` and returns it as a JSON object
// with the record's members in order (texts left out when empty, nested
// records always present, absent lists null). Members are matched by key,
// exactly first, otherwise without regard to case; unknown ones are
// skipped; of a member given twice the later value wins; null leaves a
// member as it was, but for a list, which it makes absent. A member of the
// wrong JSON kind fails the reading with the first such failure, in the
// words of Go's encoding/json; malformed JSON fails with the reader's text,
// nesting beyond the reader's limit included.
support::Expected<json::Value> Decode(Record record, std::string_view body);

// `value` (a decoded record) in the form of `record`: each text member taken
// from `value`'s member of the same key, or of its source key.
json::Value Reshape(Record record, const json::Value& value);

}  // namespace jorv_service
