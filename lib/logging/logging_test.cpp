// Tests of the key=value line format, levels and the level-bound writer.
#include "lib/logging/logging.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace logging {
namespace {

struct FormatCase {
  const char* name;
  Level level;
  const char* msg;
  std::vector<Field> fields;
  const char* want;
};

TEST(FormatLineTest, Table) {
  const FormatCase cases[] = {
      {"plain", Level::Info, "hello", {}, "time=\"2025-10-30T17:54:04+01:00\" level=info msg=hello"},
      {"message with blanks quoted", Level::Warning, "two words", {}, "time=\"2025-10-30T17:54:04+01:00\" level=warning msg=\"two words\""},
      {"empty message left out", Level::Debug, "", {F("a", "b")}, "time=\"2025-10-30T17:54:04+01:00\" level=debug a=b"},
      {"fields sorted", Level::Error, "m", {F("zeta", "1"), F("alpha", "2"), F("Mid", "3")},
       "time=\"2025-10-30T17:54:04+01:00\" level=error msg=m Mid=3 alpha=2 zeta=1"},
      {"hyphenated word bare", Level::Info, "m", {F("k", "well-known")}, "time=\"2025-10-30T17:54:04+01:00\" level=info msg=m k=well-known"},
      {"allowed punctuation bare", Level::Info, "m", {F("k", "a.b/c@d^e_f+g")},
       "time=\"2025-10-30T17:54:04+01:00\" level=info msg=m k=a.b/c@d^e_f+g"},
      {"error text quoted", Level::Error, "Error running MCP server",
       {F("error", support::Error::New("invalid mode x: bad"))},
       "time=\"2025-10-30T17:54:04+01:00\" level=error msg=\"Error running MCP server\" error=\"invalid mode x: bad\""},
      {"escapes as Go %q", Level::Info, "line\nbreak \"q\"", {F("k", "tab\there")},
       "time=\"2025-10-30T17:54:04+01:00\" level=info msg=\"line\\nbreak \\\"q\\\"\" k=\"tab\\there\""},
      {"non-ASCII quoted", Level::Info, "m", {F("k", "caf\xc3\xa9")}, "time=\"2025-10-30T17:54:04+01:00\" level=info msg=m k=\"caf\xc3\xa9\""},
      {"characters that are not printable escaped", Level::Info, "m", {F("k", "a\xd8\x9c\xf3\xa0\x80\x81" "b")},
       "time=\"2025-10-30T17:54:04+01:00\" level=info msg=m k=\"a\\u061c\\U000e0001b\""},
      {"empty value bare", Level::Info, "m", {F("k", "")}, "time=\"2025-10-30T17:54:04+01:00\" level=info msg=m k="},
      {"fixed key clash prefixed", Level::Info, "m", {F("msg", "x")}, "time=\"2025-10-30T17:54:04+01:00\" level=info msg=m fields.msg=x"},
      {"URL password redacted", Level::Info, "Starting Tolvern MCP in stdio mode: https://bob:s3cret@h.example/x", {F("url", "http://u:p@h")},
       "time=\"2025-10-30T17:54:04+01:00\" level=info msg=\"Starting Tolvern MCP in stdio mode: https://bob:***@h.example/x\" url=\"http://u:***@h\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatLine("2025-10-30T17:54:04+01:00", c.level, c.msg, c.fields), c.want) << c.name;
  }
}

TEST(FormatTimeTest, LocalOffsets) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  struct Case {
    const char* tz;
    const char* want;
  } cases[] = {
      {"UTC0", "2025-10-30T17:54:04Z"},
      {"CET-1", "2025-10-30T18:54:04+01:00"},
      {"EST5", "2025-10-30T12:54:04-05:00"},
      {"IST-5:30", "2025-10-30T23:24:04+05:30"},
  };
  for (const auto& c : cases) {
    setenv("TZ", c.tz, 1);
    tzset();
    EXPECT_EQ(FormatTime(1761846844123456789LL), c.want) << c.tz;
  }
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

TEST(LevelTest, ParseAndNames) {
  struct Case {
    const char* text;
    bool ok;
    Level want;
  } cases[] = {
      {"panic", true, Level::Panic}, {"FATAL", true, Level::Fatal}, {"Error", true, Level::Error},
      {"warn", true, Level::Warning}, {"WARNING", true, Level::Warning}, {"info", true, Level::Info},
      {"DEBUG", true, Level::Debug}, {"trace", true, Level::Trace}, {"verbose", false, Level::Info},
      {" info", false, Level::Info}, {"", false, Level::Info},
  };
  for (const auto& c : cases) {
    Level got = Level::Info;
    EXPECT_EQ(ParseLevel(c.text, &got), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(got, c.want) << c.text;
    }
  }
  EXPECT_STREQ(LevelName(Level::Warning), "warning");
  EXPECT_STREQ(LevelName(static_cast<Level>(42)), "unknown");
}

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC0", 1);
    tzset();
    sink_ = std::make_shared<MemorySink>();
    SetSink(sink_);
    SetClock([] { return int64_t{1761846844000000000}; });
    SetLevel(Level::Info);
  }
  void TearDown() override {
    SetSink(StderrSink());
    SetClock(nullptr);
    SetLevel(Level::Info);
  }
  std::shared_ptr<MemorySink> sink_;
};

TEST_F(LoggerTest, LevelFilters) {
  SetLevel(Level::Warning);
  Info("dropped");
  Warn("kept");
  Error("kept too");
  ASSERT_EQ(sink_->Lines().size(), 2u);
  EXPECT_EQ(sink_->Lines()[0], "time=\"2025-10-30T17:54:04Z\" level=warning msg=kept\n");
  SetLevel(Level::Trace);
  Trace("t");
  EXPECT_EQ(sink_->Lines().size(), 3u);
}

TEST_F(LoggerTest, LevelWriterOneEntryPerLine) {
  LevelWriter w(Level::Info);
  w.Write("Error reading input: boom\nTool call queue");
  w.Write(" full, processing synchronously\n");
  w.Write("tail");
  w.Flush();
  auto lines = sink_->Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "time=\"2025-10-30T17:54:04Z\" level=info msg=\"Error reading input: boom\"\n");
  EXPECT_EQ(lines[1], "time=\"2025-10-30T17:54:04Z\" level=info msg=\"Tool call queue full, processing synchronously\"\n");
  EXPECT_EQ(lines[2], "time=\"2025-10-30T17:54:04Z\" level=info msg=tail\n");
}

TEST_F(LoggerTest, LineLoggerSplitsEmbeddedLineEnds) {
  auto log = LineLogger(Level::Info);
  log("Error handling message: a\nb");
  auto lines = sink_->Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "time=\"2025-10-30T17:54:04Z\" level=info msg=b\n");
}

// The MCP library's error log is written from many threads at once: every
// line must stay one whole entry, and no empty entry may appear.
TEST_F(LoggerTest, LineLoggerKeepsConcurrentLinesWhole) {
  auto log = LineLogger(Level::Info);
  constexpr int kThreads = 8;
  constexpr int kLines = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < kLines; ++i) log("Error writing tool response: broken pipe " + std::to_string(t));
    });
  }
  for (auto& th : threads) th.join();
  auto lines = sink_->Lines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  std::map<std::string, int> counts;
  for (const auto& l : lines) ++counts[l];
  for (int t = 0; t < kThreads; ++t) {
    std::string want = "time=\"2025-10-30T17:54:04Z\" level=info msg=\"Error writing tool response: broken pipe " +
                       std::to_string(t) + "\"\n";
    EXPECT_EQ(counts[want], kLines) << want;
  }
}

TEST_F(LoggerTest, LineLoggerTakesOneFinalLineEnd) {
  auto log = LineLogger(Level::Info);
  log("ends with its own line end\n");
  EXPECT_EQ(sink_->Text(), "time=\"2025-10-30T17:54:04Z\" level=info msg=\"ends with its own line end\"\n");
}

class FailingSink : public Sink {
 public:
  void Write(std::string_view) override {}
  support::Error TryWrite(std::string_view) override { return support::Error::New("disk full"); }
};

TEST_F(LoggerTest, FailedWriteReportedOnStderr) {
  SetSink(std::make_shared<FailingSink>());
  testing::internal::CaptureStderr();
  Info("lost");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to write to log, disk full\n");
}

}  // namespace
}  // namespace logging
