// Texts of the response kinds and the payload helpers shared by all operations.
#include "lib/services/platform/api/client/operation.h"

#include <algorithm>

namespace platform_service::client {

// The Default kind returns early with the id untouched; the other kinds drop underscores and
// lower-case a leading ASCII capital, so "Get_Item" with NotFound gives "getItemNotFound" but with
// Default "Get_Item default".
std::string ResponseName(const OperationInfo& info, ResponseKind kind) {
  std::string id = info.id;
  if (kind == ResponseKind::Default) return id + " default";
  std::string name;
  for (char c : id) {
    if (c != '_') name += c;
  }
  // Runs after the underscores are gone, so "_Get" also becomes "get"; an id of underscores alone
  // leaves nothing to index.
  if (!name.empty() && name[0] >= 'A' && name[0] <= 'Z') name[0] = static_cast<char>(name[0] - 'A' + 'a');
  switch (kind) {
    case ResponseKind::OK: return name + "OK";
    case ResponseKind::Unauthorized: return name + "Unauthorized";
    case ResponseKind::NotFound: return name + "NotFound";
    case ResponseKind::InternalServerError: return name + "InternalServerError";
    case ResponseKind::Default: break;
  }
  return name;
}

// Yields, for example, "[GET /items][404] getItemNotFound " followed by the payload text.
std::string ResponseBase::Text() const {
  return "[" + std::string(info_->method) + " " + info_->path_pattern + "][" + std::to_string(Code()) + "] " +
         ResponseName(*info_, kind_) + " " + PayloadText();
}

// Recurses through arrays and objects; array elements keep their order, since position carries
// meaning in JSON, and scalars pass through unchanged.
json::Value SortedMembers(json::Value value) {
  if (value.is_array()) {
    for (auto& item : value.as_array()) item = SortedMembers(std::move(item));
  } else if (value.is_object()) {
    auto& members = value.as_object();
    for (auto& m : members) m.second = SortedMembers(std::move(m.second));
    // Stable, so members with equal names keep their relative order and the result stays
    // deterministic.
    std::stable_sort(members.begin(), members.end(), [](const json::Member& a, const json::Member& b) {
      return a.first < b.first;
    });
  }
  return value;
}

}  // namespace platform_service::client
