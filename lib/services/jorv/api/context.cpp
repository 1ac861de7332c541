// Values carried by an operation's context.
#include "lib/services/jorv/api/context.h"

namespace jorv_service::api {

// WithValue copies the entry list and appends to the copy, so contexts sharing the old list don't
// change; Lookup scans from the newest entry back.
Context Context::WithValue(contextKey key, Value value) const {
  auto values = values_ ? std::make_shared<std::vector<std::pair<contextKey, Value>>>(*values_)
                        : std::make_shared<std::vector<std::pair<contextKey, Value>>>();
  values->emplace_back(key, std::move(value));
  Context out = *this;
  out.values_ = std::move(values);
  return out;
}

// The pointer leads into the shared list and stays valid while a context holds that list.
const Value* Context::Lookup(contextKey key) const {
  if (!values_) return nullptr;
  for (auto it = values_->rbegin(); it != values_->rend(); ++it) {
    if (it->first == key) return it->second.kind() == Value::Kind::Nil ? nullptr : &it->second;
  }
  return nullptr;
}

}  // namespace jorv_service::api
