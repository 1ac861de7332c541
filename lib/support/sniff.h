// Content-type sniffing of bytes (the WHATWG MIME Sniffing algorithm as
// Go's http.DetectContentType runs it).
#pragma once

#include <string>
#include <string_view>

namespace support {

// The type of the first 512 bytes: "text/html; charset=utf-8", "image/png",
// ..., "text/plain; charset=utf-8" for text, "application/octet-stream"
// for anything else.
std::string DetectContentType(std::string_view data);

}  // namespace support
