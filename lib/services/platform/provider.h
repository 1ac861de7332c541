// The per-call API transport: the platform client's address, TLS switch and
// time-out, JSON readers, and the User-Agent and bearer token on every request.
#pragma once

#include <memory>

#include "lib/platform/platform.h"
#include "lib/services/platform/api/client/runtime.h"
#include "lib/support/cancel.h"

namespace platform_service {

// A fresh transport for one tool call; never fails. The client is kept only
// by the authentication writer, which asks it for the token on every request.
// Its requests, and a renewal of the token they need, end when `cancel`
// fires (the call's RequestContext::Serving()).
std::shared_ptr<client::Runtime> NewTransport(std::shared_ptr<platform::PlatformClient> client,
                                              support::CancelToken cancel = {});

}  // namespace platform_service
