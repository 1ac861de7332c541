// What the tree-text tests of the data model (models_text_test.cpp) share:
// the checks, and the check of every record, which runs in parts compiled
// in sources of their own (models_text_records_*.cpp) so that no one
// compile holds the instantiations for every record.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "lib/records/record_info.h"
#include "lib/services/platform/api/models/models.h"

namespace platform_service::models::detail::text_test {

using namespace ::records;
using namespace ::records::detail;

// The checks run once for every type: the template below only hands over
// the value's two writers.
using TreeOf = support::Expected<json::Value> (*)(const void* value);
using TextOf = support::Expected<std::string> (*)(const void* value, const json::WriteOptions& o);

void ExpectTreeTextOf(const void* value, TreeOf treeOf, TextOf textOf, const std::string& what);

template <class T>
void ExpectTreeText(const T& value, const std::string& what) {
  ExpectTreeTextOf(
      &value, [](const void* v) { return ToJSON(*static_cast<const T*>(v)); },
      [](const void* v, const json::WriteOptions& o) { return Marshal(*static_cast<const T*>(v), o); }, what);
}

// A JSON object that sets every member of `info`, nested records `levels`
// deep; for the typed free value also members of its own, out of order.
json::Value Sample(const RecordInfo& info, int levels, bool zero);

// Reads the sample text `in` into the record at `rec`, as Parse does.
bool ExpectRead(const RecordInfo& info, void* rec, const std::string& in);

// The values are read in place, and boxes filled by the descriptors' own
// slot operations: the check compiles no copy or move of a record.
template <class T>
void CheckRecord() {
  const RecordInfo& info = T::kInfo;
  const std::string name = info.name;
  ExpectTreeText(T{}, name + " empty");
  ExpectTreeText(Box<T>{}, name + " absent");
  ExpectTreeText(RecordList<T>{}, name + " absent list");
  ExpectTreeText(RecordList<T>(std::in_place), name + " empty list");
  for (bool zero : {false, true}) {
    std::string in = json::Write(Sample(info, 2, zero));
    T r;
    if (!ExpectRead(info, &r, in)) return;
    ExpectTreeText(r, name + " " + in);
    Box<T> boxed;
    if (!ExpectRead(info, info.box.ensure(&boxed), in)) return;
    ExpectTreeText(boxed, name + " boxed");
    RecordList<T> list(std::in_place);
    list->resize(3);  // null, the sample, the empty record
    if (!ExpectRead(info, info.box.ensure(&(*list)[1]), in)) return;
    info.box.ensure(&(*list)[2]);
    ExpectTreeText(list, name + " list");
  }
}

// The records of the model in two parts, every other one in table order;
// CheckRecordsOfPartP() checks those of part P.
inline constexpr int kRecordParts = 2;
template <int Part, int Index, class T>
void CheckRecordInPart() {
  if constexpr (Index % kRecordParts == Part) CheckRecord<T>();
}
void CheckRecordsOfPart0();
void CheckRecordsOfPart1();

}  // namespace platform_service::models::detail::text_test
