// The descriptors of the JORV records, and reading and projecting them
// through the record engine.
#include "lib/services/jorv/records.h"

#include "lib/records/record_info.h"

namespace jorv_service {

#define MODEL_DECLARATIONS "lib/services/jorv/records.def"
#define MODEL_PACKAGE "jorv_service"
#include "lib/records/define_infos.inc"

namespace {

using records::detail::Kind;
using records::detail::RecordInfo;

// Reads a record and gives it back in its written form.
template <class T>
support::Expected<json::Value> readAs(json::Source& src) {
  T record;
  if (auto err = records::FromSource(src, record)) return err;
  return records::ToJSON(record);
}

struct Entry {
  const RecordInfo* info;
  support::Expected<json::Value> (*read)(json::Source& src);
};

// One entry per record, in the order of Record.
const Entry kEntries[] = {
#define MODEL_RECORD(Name, Form) {&Name::kInfo, &readAs<Name>},
#include "lib/services/jorv/records.def"
};

const Entry& entryOf(Record record) { return kEntries[static_cast<size_t>(record)]; }

struct Projected {
  Record record;
  std::string_view key;
  std::string_view source;
};
const Projected kProjected[] = {
#define JORV_PROJECTED(Rec, Member, Key, Source) {Record::Rec, Key, Source},
#include "lib/services/jorv/records.def"
};

// The key of the source record's member that a member is taken from.
std::string_view sourceKey(Record record, std::string_view key) {
  for (const auto& p : kProjected)
    if (p.record == record && p.key == key) return p.source;
  return key;
}

}  // namespace

const RecordType& TypeOf(Record record) {
  static const std::vector<RecordType> types = [] {
    std::vector<RecordType> out;
    for (const Entry& e : kEntries) {
      RecordType t{e.info->name, {}};
      for (const auto& m : e.info->all()) t.members.push_back({m.key});
      out.push_back(std::move(t));
    }
    return out;
  }();
  return types[static_cast<size_t>(record)];
}

// Read from the parsed tree, not straight from the text as the API model's
// replies are: of a key given twice the tree holds the later value alone,
// in the earlier one's place, so the earlier value neither counts nor fails.
support::Expected<json::Value> Decode(Record record, std::string_view body) {
  auto parsed = json::Parse(body);
  if (!parsed) return parsed.error();
  auto src = json::SourceOfValue(*parsed);
  return entryOf(record).read(*src);
}

json::Value Reshape(Record record, const json::Value& value) {
  const Entry& e = entryOf(record);
  // Each member's value under its own key, then read as the record; a text
  // that is not a string counts as absent.
  json::Object picked;
  for (const auto& m : e.info->all()) {
    const json::Value* v = value.find(sourceKey(record, m.key));
    if (v && (v->is_string() || m.type.kind != Kind::Text)) picked.emplace_back(m.key, *v);
  }
  const json::Value in(std::move(picked));
  auto src = json::SourceOfValue(in);
  auto out = e.read(*src);
  return out.ok() ? std::move(*out) : json::Value();
}

}  // namespace jorv_service
