// The one form in which the program shows a URL, and the scrub of free text.
#pragma once

#include <string>
#include <string_view>

namespace support {

// A URL as logs, error texts and error reports show it: the password of its
// user part as "***", the rest as given; a text without a scheme is read as
// an https URL. Made once where a URL enters the program.
std::string DisplayURL(std::string_view url);

// Every "scheme://user:password@" inside free text with the password
// replaced by "***": the logger's last scrub of a line.
std::string RedactURLPasswords(std::string_view text);

}  // namespace support
