// Passwords of URLs hidden inside free text.
#pragma once

#include <string>
#include <string_view>

namespace support {

// Every "scheme://user:password@" inside free text with the password
// replaced by "***"; used so that no log line or message shows a password.
std::string RedactURLPasswords(std::string_view text);

}  // namespace support
