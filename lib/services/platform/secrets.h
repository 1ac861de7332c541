// Clearing the secrets of endpoint records before they reach the assistant:
// every property's credential, and the value of every property marked secret.
#pragma once

#include "lib/services/platform/api/models/models.h"

namespace platform_service {

// Clears one property's credential and, when it is marked secret, its value
// members (written as null afterwards). Name and flags stay.
inline void ClearPropertySecrets(models::APIProperty& p) {
  p.Credential.reset();
  if (!p.IsSecret) return;
  p.Bool.reset();
  p.Data.reset();
  p.Double.reset();
  p.Float.reset();
  p.Int32.reset();
  p.Int64.reset();
  p.String.reset();
  p.StringList.reset();
  p.Uint32.reset();
  p.Uint64.reset();
}

// The endpoint's properties as above; null entries stay null.
inline void ClearEndpointSecrets(models::EndpointEndpoint& endpoint) {
  if (!endpoint.Properties) return;
  for (auto& p : *endpoint.Properties) {
    if (p) ClearPropertySecrets(*p);
  }
}

}  // namespace platform_service
