// The connection to the Tolvern Orlan platform: everything the Orlan tools
// and the mode run use.
#pragma once

#include "lib/platform/auth.h"
#include "lib/platform/client.h"
#include "lib/platform/config.h"
#include "lib/platform/settings.h"
