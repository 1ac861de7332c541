// The descriptors of the JORV records, reading replies into them and
// writing the tools' answers from them through the record engine.
#include "lib/services/jorv/records.h"

#include <optional>

#include "lib/records/record_info.h"

namespace jorv_service {

#define MODEL_DECLARATIONS "lib/services/jorv/records.def"
#define MODEL_PACKAGE "jorv_service"
#include "lib/records/define_infos.inc"

namespace {

using records::detail::MemberInfo;
using records::detail::RecordInfo;
using records::detail::StreamsElements;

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

namespace {

// The answer of a wrapper's list, written as its elements are read: each
// in its own form, or as `item` made from it and only when `keep` accepts
// it. A later value of the list starts the answer anew.
class ListAnswer final : public records::ElementSink {
 public:
  ListAnswer(const RecordInfo& wrapper, size_t room, std::optional<Record> item, std::string_view keep_key,
             const std::function<bool(const std::string&)>* keep)
      : keep_(keep && *keep ? keep : nullptr) {
    out_.reserve(room);
    const MemberInfo& list = wrapper.members[0];
    if (!StreamsElements(list)) return;
    const RecordInfo& from = *list.type.rec;
    if (keep_) tested_ = memberOf(from, keep_key);
    if (!item) return;
    to_ = entryOf(*item).info;
    one_ = entryOf(*item).make();
    for (const auto& m : to_->all()) taken_.emplace_back(&m, memberOf(from, sourceKey(*item, m.key_view())));
  }

  void Begin(const MemberInfo&, bool present) override {
    out_.clear();
    present_ = present;
    written_ = 0;
    if (present) out_ += '[';
  }

  support::Error Element(const MemberInfo& list, void* element) override {
    if (keep_ && !(*keep_)(tested_ ? textOf(*tested_, element) : none_)) return {};
    const RecordInfo* info = list.type.rec;
    const void* rec = element;
    if (to_) {
      to_->clear(one_.get());
      for (const auto& [t, f] : taken_)
        if (f) textOf(*t, one_.get()) = std::move(textOf(*f, element));
      info = to_;
      rec = one_.get();
    }
    if (written_++) out_ += ',';
    return records::detail::AppendRecordText(*info, rec, out_, {});
  }

  // The list's text: `absent` when no value or null came.
  std::string Finish(std::string_view absent) && {
    if (keep_ && !written_) return json::Write(json::Value());
    if (!present_) return std::string(absent);
    out_ += ']';
    return std::move(out_);
  }

 private:
  const std::function<bool(const std::string&)>* keep_;
  const MemberInfo* tested_ = nullptr;
  const RecordInfo* to_ = nullptr;
  std::shared_ptr<void> one_;
  std::vector<std::pair<const MemberInfo*, const MemberInfo*>> taken_;
  const std::string none_;
  std::string out_;
  bool present_ = false;
  size_t written_ = 0;
};

// Reads `body` into a fresh wrapper, the elements of its list going to `sink`.
support::Expected<std::shared_ptr<void>> readWrapper(const Entry& e, std::string_view body, ListAnswer& sink) {
  std::shared_ptr<void> wrapper = e.make();
  records::ReadOptions options = kRead;
  options.elements = &sink;
  if (auto err = records::detail::ReadText(*e.info, wrapper.get(), body, options)) return err;
  return wrapper;
}

}  // namespace

support::Expected<std::string> MemberText(Record record, std::string_view body) {
  const Entry& e = entryOf(record);
  // The answer is rarely larger than the body.
  ListAnswer sink(*e.info, body.size(), std::nullopt, {}, nullptr);
  auto wrapper = readWrapper(e, body, sink);
  if (!wrapper) return wrapper.error();
  const MemberInfo& m = e.info->members[0];
  if (StreamsElements(m)) return std::move(sink).Finish("null");
  std::string out;
  out.reserve(body.size());
  if (auto err = records::detail::AppendMemberText(m, wrapper->get(), out, {})) return err;
  return out;
}

support::Expected<std::string> ItemsText(Record record, std::string_view body, Record item, std::string_view keep_key,
                                         const std::function<bool(const std::string&)>& keep) {
  const Entry& e = entryOf(record);
  ListAnswer sink(*e.info, body.size(), item, keep_key, &keep);
  auto wrapper = readWrapper(e, body, sink);
  if (!wrapper) return wrapper.error();
  return std::move(sink).Finish("[]");
}

support::Expected<json::Value> Decode(Record record, std::string_view body) {
  auto member = MemberText(record, body);
  if (!member) return member.error();
  auto value = json::Parse(*member);
  if (!value) return value.error();
  return json::Value{{std::string(entryOf(record).info->members[0].key_view()), std::move(*value)}};
}

}  // namespace jorv_service
