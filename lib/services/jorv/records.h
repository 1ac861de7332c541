// The JORV records as member lists: reading reply bodies into them and
// projecting one record onto another.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/json/json.h"
#include "lib/support/error.h"

namespace jorv_service {

enum class Record {
#define JORV_RECORD(Name, ...) Name,
#include "lib/services/jorv/records.def"
};

struct MemberSpec {
  enum Kind { Text, Always, Nested, List, One } kind = Text;
  std::string key;
  std::string source;             // Always: the member it is taken from
  Record record = Record::Project;  // Nested, List, One: the element record
};

struct RecordType {
  std::string name;
  std::vector<MemberSpec> members;  // embedded members flattened, first
};

const RecordType& TypeOf(Record record);

// Reads a whole reply body into `record` and returns it as a JSON object
// with the record's members in order (texts left out when empty, nested
// records always present, absent lists null). Members are matched by key,
// exactly first, otherwise without regard to case; unknown ones are
// skipped; null leaves a member as it was. A member of the wrong JSON kind
// fails the reading (after reading to the end) with the first such failure,
// in the words of Go's encoding/json; malformed JSON fails with the reader's
// text, nesting beyond the reader's limit included.
support::Expected<json::Value> Decode(Record record, std::string_view body);

// `value` (a decoded record) in the form of `record`: each text member taken
// from `value`'s member of the same key, or of its source key.
json::Value Reshape(Record record, const json::Value& value);

}  // namespace jorv_service
