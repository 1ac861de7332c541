// The JORV records, declared in records.def and run by the record engine:
// reading reply bodies into them and writing the tools' answers from them.
#pragma once

#include <functional>
#include <memory>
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

// A reply body read into its decode wrapper, and the tools' answers made
// from it as JSON text (< > & escaped), written straight from the records.
class Decoded {
 public:
  // Reads a whole body into the wrapper `record`, straight from the text.
  // Members are matched by key, exactly first, otherwise without regard to
  // case; unknown ones are skipped. Of a key given twice in one object the
  // later value is kept alone, in the earlier one's place (as a parsed tree
  // holds it), yet every value is read. null leaves a member as it was, but
  // for a list, which it makes absent. A member of the wrong JSON kind
  // fails the reading with the first such failure in the text, in the
  // words of Go's encoding/json; malformed JSON fails with the reader's
  // text, nesting beyond the reader's limit included.
  static support::Expected<Decoded> Read(Record record, std::string_view body);

  // The wrapper's one member: texts left out when empty, nested records
  // always present, absent lists null.
  support::Expected<std::string> MemberText() &&;
  // The wrapper's one member, a list of records, with each element written
  // in the form of `item`: each text member taken from the element's
  // member of the same key, or of its source key; an absent list is empty.
  // With `keep`, only the elements whose text under `keep_key` it accepts,
  // and null instead of an empty list.
  support::Expected<std::string> ItemsText(Record item, std::string_view keep_key = {},
                                           const std::function<bool(const std::string&)>& keep = nullptr) &&;
  // The wrapper in its written form.
  json::Value ToJSON() const;

 private:
  Decoded(Record record, std::shared_ptr<void> wrapper, size_t size)
      : record_(record), wrapper_(std::move(wrapper)), size_(size) {}
  Record record_;
  std::shared_ptr<void> wrapper_;
  size_t size_;  // of the body: room for the answer, which is rarely larger
};

// The wrapper `record` read from `body`, in its written form.
support::Expected<json::Value> Decode(Record record, std::string_view body);

}  // namespace jorv_service
