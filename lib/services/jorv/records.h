// The JORV records, declared in records.def and run by the record engine:
// reading reply bodies into them and writing the tools' answers from them.
#pragma once

#include <functional>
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

// The tools' answers as JSON text (< > & escaped), written from a reply body
// read into its decode wrapper `record`. Members are matched by key, exactly
// first, otherwise without regard to case; unknown ones are skipped. Of a
// key given twice in one object the later value is kept alone, in the
// earlier one's place (as a parsed tree holds it), yet every value is read.
// null leaves a member as it was, but for a list, which it makes absent. A
// member of the wrong JSON kind fails the reading with the first such
// failure in the text, in the words of Go's encoding/json; malformed JSON
// fails with the reader's text, nesting beyond the reader's limit included.
// A list's elements are written as they are read, one at a time, so a long
// list costs the memory of its answer, not of its records.

// The wrapper's one member: texts left out when empty, nested records
// always present, absent lists null.
support::Expected<std::string> MemberText(Record record, std::string_view body);

// The wrapper's one member, a list of records, with each element written in
// the form of `item`: each text member taken from the element's member of
// the same key, or of its source key; an absent list is empty. With `keep`,
// only the elements whose text under `keep_key` it accepts, and null
// instead of an empty list.
support::Expected<std::string> ItemsText(Record record, std::string_view body, Record item,
                                         std::string_view keep_key = {},
                                         const std::function<bool(const std::string&)>& keep = nullptr);

// The wrapper `record` read from `body`, in its written form: its one
// member as MemberText writes it.
support::Expected<json::Value> Decode(Record record, std::string_view body);

}  // namespace jorv_service
