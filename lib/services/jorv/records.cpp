// The descriptors of the JORV records, reading replies into them and
// writing the tools' answers from them through the record engine.
#include "lib/services/jorv/records.h"

#include "lib/records/record_info.h"

namespace jorv_service {

#define MODEL_DECLARATIONS "lib/services/jorv/records.def"
#define MODEL_PACKAGE "jorv_service"
#include "lib/records/define_infos.inc"

namespace {

using records::detail::MemberInfo;
using records::detail::RecordInfo;

template <class T>
std::shared_ptr<void> make() {
  return std::make_shared<T>();
}

struct Entry {
  const RecordInfo* info;
  std::shared_ptr<void> (*make)();
};

// One entry per record, in the order of Record.
const Entry kEntries[] = {
#define MODEL_RECORD(Name, Form) {&Name::kInfo, &make<Name>},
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

const MemberInfo* memberOf(const RecordInfo& info, std::string_view key) {
  for (const auto& m : info.all())
    if (m.key_view() == key) return &m;
  return nullptr;
}

// A text member's slot: every JORV text is a plain string.
std::string& textOf(const MemberInfo& m, void* rec) { return *static_cast<std::string*>(m.slot(rec)); }

// Of a key given twice, the value a parsed tree keeps, in its place.
const records::ReadOptions kRead{.later_key_in_place = true};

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

support::Expected<Decoded> Decoded::Read(Record record, std::string_view body) {
  const Entry& e = entryOf(record);
  std::shared_ptr<void> wrapper = e.make();
  if (auto err = records::detail::ReadText(*e.info, wrapper.get(), body, kRead)) return err;
  return Decoded(record, std::move(wrapper), body.size());
}

support::Expected<std::string> Decoded::MemberText() && {
  std::string out;
  out.reserve(size_);
  if (auto err = records::detail::AppendMemberText(entryOf(record_).info->members[0], wrapper_.get(), out, {}))
    return err;
  return out;
}

support::Expected<std::string> Decoded::ItemsText(Record item, std::string_view keep_key,
                                                  const std::function<bool(const std::string&)>& keep) && {
  // The wrapper's member is a list of records held in place.
  const MemberInfo& list = entryOf(record_).info->members[0];
  const RecordInfo& from = *list.type.rec;
  const RecordInfo& to = *entryOf(item).info;
  // Each member of the item with the element's member it is taken from.
  std::vector<std::pair<const MemberInfo*, const MemberInfo*>> taken;
  for (const auto& m : to.all()) taken.emplace_back(&m, memberOf(from, sourceKey(item, m.key_view())));
  const MemberInfo* tested = keep ? memberOf(from, keep_key) : nullptr;
  const std::string none;

  std::shared_ptr<void> one = entryOf(item).make();
  void* slot = list.slot(wrapper_.get());
  const auto& ops = *list.type.list;
  std::string out;
  out.reserve(size_);
  out += '[';
  size_t written = 0;
  for (size_t i = 0, n = ops.size(slot); i < n; ++i) {
    void* element = ops.mut_at(slot, i);
    if (keep && !keep(tested ? textOf(*tested, element) : none)) continue;
    to.clear(one.get());
    for (const auto& [t, f] : taken)
      if (f) textOf(*t, one.get()) = std::move(textOf(*f, element));
    if (written++) out += ',';
    if (auto err = records::detail::AppendRecordText(to, one.get(), out, {})) return err;
  }
  if (keep && !written) return json::Write(json::Value());
  out += ']';
  return out;
}

json::Value Decoded::ToJSON() const {
  // Texts and records only: writing cannot fail.
  return records::detail::WriteRecord(*entryOf(record_).info, wrapper_.get()).value();
}

support::Expected<json::Value> Decode(Record record, std::string_view body) {
  auto decoded = Decoded::Read(record, body);
  if (!decoded) return decoded.error();
  return decoded->ToJSON();
}

}  // namespace jorv_service
