// Content-type sniffing: one table of signatures, tried in order.
#include "lib/support/sniff.h"

#include <cstdint>
#include <vector>

namespace support {

namespace {

bool isWS(unsigned char b) { return b == '\t' || b == '\n' || b == '\x0c' || b == '\r' || b == ' '; }

std::string_view skipWS(std::string_view data) {
  size_t i = 0;
  while (i < data.size() && isWS(static_cast<unsigned char>(data[i]))) ++i;
  return data.substr(i);
}

struct Signature {
  enum Kind { Exact, Masked, Html, Mp4, Text } kind;
  std::string_view pat;
  std::string_view mask;  // Masked: one mask byte per pattern byte
  bool skip_ws = false;
  std::string_view type;
};

bool matches(const Signature& s, std::string_view data) {
  switch (s.kind) {
    case Signature::Exact:
      return data.substr(0, s.pat.size()) == s.pat;
    case Signature::Masked: {
      if (s.skip_ws) data = skipWS(data);
      if (data.size() < s.pat.size()) return false;
      for (size_t i = 0; i < s.pat.size(); ++i) {
        if ((static_cast<unsigned char>(data[i]) & static_cast<unsigned char>(s.mask[i])) !=
            static_cast<unsigned char>(s.pat[i]))
          return false;
      }
      return true;
    }
    case Signature::Html: {
      data = skipWS(data);
      if (data.size() < s.pat.size() + 1) return false;
      for (size_t i = 0; i < s.pat.size(); ++i) {
        unsigned char b = static_cast<unsigned char>(s.pat[i]);
        unsigned char d = static_cast<unsigned char>(data[i]);
        if (b >= 'A' && b <= 'Z') d &= 0xDF;
        if (b != d) return false;
      }
      char next = data[s.pat.size()];
      return next == ' ' || next == '>';
    }
    case Signature::Mp4: {
      if (data.size() < 12) return false;
      uint32_t box = 0;
      for (int i = 0; i < 4; ++i) box = box << 8 | static_cast<unsigned char>(data[i]);
      if (data.size() < box || box % 4 != 0) return false;
      if (data.substr(4, 4) != "ftyp") return false;
      for (uint32_t st = 8; st < box; st += 4) {
        if (st == 12) continue;  // the minor version
        if (data.substr(st, 3) == "mp4") return true;
      }
      return false;
    }
    case Signature::Text:
      for (unsigned char b : data) {
        if (b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F)) return false;
      }
      return true;
  }
  return false;
}

using namespace std::string_view_literals;

const std::vector<Signature>& signatures() {
  constexpr std::string_view kHtml = "text/html; charset=utf-8";
  static const std::vector<Signature> table = {
      {Signature::Html, "<!DOCTYPE HTML", {}, true, kHtml},
      {Signature::Html, "<HTML", {}, true, kHtml},
      {Signature::Html, "<HEAD", {}, true, kHtml},
      {Signature::Html, "<SCRIPT", {}, true, kHtml},
      {Signature::Html, "<IFRAME", {}, true, kHtml},
      {Signature::Html, "<H1", {}, true, kHtml},
      {Signature::Html, "<DIV", {}, true, kHtml},
      {Signature::Html, "<FONT", {}, true, kHtml},
      {Signature::Html, "<TABLE", {}, true, kHtml},
      {Signature::Html, "<A", {}, true, kHtml},
      {Signature::Html, "<STYLE", {}, true, kHtml},
      {Signature::Html, "<TITLE", {}, true, kHtml},
      {Signature::Html, "<B", {}, true, kHtml},
      {Signature::Html, "<BODY", {}, true, kHtml},
      {Signature::Html, "<BR", {}, true, kHtml},
      {Signature::Html, "<P", {}, true, kHtml},
      {Signature::Html, "<!--", {}, true, kHtml},
      {Signature::Masked, "<?xml", "\xFF\xFF\xFF\xFF\xFF", true, "text/xml; charset=utf-8"},
      {Signature::Exact, "%PDF-", {}, false, "application/pdf"},
      {Signature::Exact, "%!PS-Adobe-", {}, false, "application/postscript"},
      {Signature::Masked, "\xFE\xFF\x00\x00"sv, "\xFF\xFF\x00\x00"sv, false, "text/plain; charset=utf-16be"},
      {Signature::Masked, "\xFF\xFE\x00\x00"sv, "\xFF\xFF\x00\x00"sv, false, "text/plain; charset=utf-16le"},
      {Signature::Masked, "\xEF\xBB\xBF\x00"sv, "\xFF\xFF\xFF\x00"sv, false, "text/plain; charset=utf-8"},
      {Signature::Exact, "\x00\x00\x01\x00"sv, {}, false, "image/x-icon"},
      {Signature::Exact, "\x00\x00\x02\x00"sv, {}, false, "image/x-icon"},
      {Signature::Exact, "BM", {}, false, "image/bmp"},
      {Signature::Exact, "GIF87a", {}, false, "image/gif"},
      {Signature::Exact, "GIF89a", {}, false, "image/gif"},
      {Signature::Masked, "RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv,
       false, "image/webp"},
      {Signature::Exact, "\x89PNG\x0D\x0A\x1A\x0A", {}, false, "image/png"},
      {Signature::Exact, "\xFF\xD8\xFF", {}, false, "image/jpeg"},
      {Signature::Masked, "FORM\x00\x00\x00\x00" "AIFF"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false,
       "audio/aiff"},
      {Signature::Masked, "ID3", "\xFF\xFF\xFF", false, "audio/mpeg"},
      {Signature::Masked, "OggS\x00"sv, "\xFF\xFF\xFF\xFF\xFF", false, "application/ogg"},
      {Signature::Masked, "MThd\x00\x00\x00\x06"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", false, "audio/midi"},
      {Signature::Masked, "RIFF\x00\x00\x00\x00" "AVI "sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false,
       "video/avi"},
      {Signature::Masked, "RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false,
       "audio/wave"},
      {Signature::Mp4, {}, {}, false, "video/mp4"},
      {Signature::Exact, "\x1A\x45\xDF\xA3", {}, false, "video/webm"},
      {Signature::Masked, "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                          "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00LP"sv,
       "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
       "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xFF"sv,
       false, "application/vnd.ms-fontobject"},
      {Signature::Exact, "\x00\x01\x00\x00"sv, {}, false, "font/ttf"},
      {Signature::Exact, "OTTO", {}, false, "font/otf"},
      {Signature::Exact, "ttcf", {}, false, "font/collection"},
      {Signature::Exact, "wOFF", {}, false, "font/woff"},
      {Signature::Exact, "wOF2", {}, false, "font/woff2"},
      {Signature::Exact, "\x1F\x8B\x08", {}, false, "application/x-gzip"},
      {Signature::Exact, "PK\x03\x04", {}, false, "application/zip"},
      {Signature::Exact, "Rar!\x1A\x07\x00"sv, {}, false, "application/x-rar-compressed"},
      {Signature::Exact, "Rar!\x1A\x07\x01\x00"sv, {}, false, "application/x-rar-compressed"},
      {Signature::Exact, "\x00\x61\x73\x6D"sv, {}, false, "application/wasm"},
      {Signature::Text, {}, {}, false, "text/plain; charset=utf-8"},
  };
  return table;
}

}  // namespace

std::string DetectContentType(std::string_view data) {
  data = data.substr(0, 512);
  for (const auto& s : signatures()) {
    if (matches(s, data)) return std::string(s.type);
  }
  return "application/octet-stream";
}

}  // namespace support
