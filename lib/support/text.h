// All text helpers with the exact forms of Go's standard library, for
// callers that use several; each facility has its own header.
#pragma once

#include "lib/support/duration.h"
#include "lib/support/float.h"
#include "lib/support/path.h"
#include "lib/support/quote.h"
#include "lib/support/redact.h"
#include "lib/support/strings.h"
#include "lib/support/timefmt.h"
#include "lib/support/url.h"
#include "lib/support/utf8.h"
