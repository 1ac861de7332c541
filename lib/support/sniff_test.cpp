// Content-type sniffing: one row per signature family and the text and
// binary fall-backs.
#include "lib/support/sniff.h"

#include <gtest/gtest.h>

namespace support {
namespace {

using namespace std::string_literals;

TEST(SniffTest, Table) {
  const struct {
    std::string in;
    const char* want;
  } cases[] = {
      {"", "text/plain; charset=utf-8"},
      {"hello, world\n", "text/plain; charset=utf-8"},
      {"\x01\x02binary", "application/octet-stream"},
      {" \n<!DOCTYPE html><html>", "text/html; charset=utf-8"},
      {"<HtMl>", "text/html; charset=utf-8"},
      {"<b>bold", "text/html; charset=utf-8"},
      {"<br/>", "text/plain; charset=utf-8"},  // the tag must end with a blank or '>'
      {"<!-- c -->", "text/html; charset=utf-8"},
      {"\t<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"%PDF-1.7", "application/pdf"},
      {"\xFE\xFF\x00\x41"s, "text/plain; charset=utf-16be"},
      {"\xEF\xBB\xBFtext", "text/plain; charset=utf-8"},
      {"GIF89a...", "image/gif"},
      {"\x89PNG\r\n\x1A\n....", "image/png"},
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"RIFF\x10\x00\x00\x00WAVEfmt "s, "audio/wave"},
      {"\x00\x00\x00\x18" "ftypmp42\x00\x00\x00\x00mp42isom"s, "video/mp4"},
      {"\x00\x00\x00\x18" "ftypqt  \x00\x00\x00\x00qt  abcd"s, "application/octet-stream"},
      {"\x1F\x8B\x08\x00"s, "application/x-gzip"},
      {"PK\x03\x04rest", "application/zip"},
      {"\x00\x61\x73\x6D\x01\x00"s, "application/wasm"},
      {"wOFF", "font/woff"},
  };
  for (const auto& c : cases) EXPECT_EQ(DetectContentType(c.in), c.want) << c.in;
  // Only the first 512 bytes count.
  EXPECT_EQ(DetectContentType(std::string(512, 'a') + "\x01"), "text/plain; charset=utf-8");
}

}  // namespace
}  // namespace support
