// Date-time text: every accepted form with the text it is written as, the
// refused forms, and the date-time format check.
#include <gtest/gtest.h>

#include "lib/records/records.h"

namespace records {
namespace {

// Looks the check up by name, so these tests cover its registration in the default registry too.
// Find returns nullptr for an unknown name, and the dereference relies on "date-time" being there.
bool IsDateTime(std::string_view text) { return (*FormatRegistry::Default().Find("date-time"))(text); }

TEST(DateTimeText, AcceptedFormsAndWrittenText) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      // RFC 3339, any number of fraction digits, Z or ±hh:mm.
      {"2024-01-02T03:04:05Z", "2024-01-02T03:04:05.000Z"},
      {"2024-01-02T03:04:05.1Z", "2024-01-02T03:04:05.100Z"},
      {"2024-01-02T03:04:05.987654321Z", "2024-01-02T03:04:05.987Z"},
      {"2024-01-02T03:04:05.9999999999999Z", "2024-01-02T03:04:05.999Z"},
      {"2024-01-02T03:04:05+05:30", "2024-01-02T03:04:05.000+05:30"},
      {"2024-01-02T23:59:59.5-07:00", "2024-01-02T23:59:59.500-07:00"},
      {"2024-01-02T03:04:05+00:00", "2024-01-02T03:04:05.000Z"},
      {"2024-01-02T03:04:05-00:00", "2024-01-02T03:04:05.000Z"},
      // Three or six fraction digits with ±hhmm.
      {"2024-01-02T03:04:05.123+0530", "2024-01-02T03:04:05.123+05:30"},
      {"2024-01-02T03:04:05.123456-0100", "2024-01-02T03:04:05.123-01:00"},
      {"2024-01-02T03:04:05.123Z", "2024-01-02T03:04:05.123Z"},
      // No zone: UTC.
      {"2024-01-02T03:04:05", "2024-01-02T03:04:05.000Z"},
      {"2024-01-02T03:04:05.25", "2024-01-02T03:04:05.250Z"},
      {"2024-01-02T03:04", "2024-01-02T03:04:00.000Z"},
      {"2024-01-02T03:04Z", "2024-01-02T03:04:00.000Z"},
      {"2024-01-02 03:04:05", "2024-01-02T03:04:05.000Z"},
      {"2024-01-02 03:04:05.678", "2024-01-02T03:04:05.678Z"},
      {"2024-01-02", "2024-01-02T00:00:00.000Z"},
      {"2024-02-29", "2024-02-29T00:00:00.000Z"},
      {"0000-01-01T00:00:00+01:00", "0000-01-01T00:00:00.000+01:00"},
      {"9999-12-31T23:59:59.999Z", "9999-12-31T23:59:59.999Z"},
      {"", "1970-01-01T00:00:00.000Z"},
  };
  for (const auto& c : cases) {
    auto dt = DateTime::Parse(c.in);
    ASSERT_TRUE(dt.ok()) << c.in << ": " << dt.error().Text();
    EXPECT_EQ(dt->String(), c.out) << c.in;
    // Parse takes more forms than the format check does, but what String writes for these rows
    // must pass the check, since validation runs it on the written text.
    EXPECT_TRUE(IsDateTime(dt->String())) << c.in;
  }
}

TEST(DateTimeText, OffsetKeepsClockTimeAndInstant) {
  auto india = DateTime::Parse("2024-01-02T03:04:05+05:30").value();
  auto utc = DateTime::Parse("2024-01-01T21:34:05Z").value();
  // The offset is subtracted to get the instant: 03:04:05 less 5 h 30 min (19800 s) is 21:34:05 on
  // the day before. The offset is stored beside it so that String can restore the local clock
  // time.
  EXPECT_EQ(india.unix_seconds(), utc.unix_seconds());
  EXPECT_EQ(india.offset_seconds(), 19800);
  // The default value is the first instant of year 1, whereas empty text parses to 1970. Only the
  // former counts as zero, and validation skips the date-time check for it.
  EXPECT_EQ(DateTime().String(), "0001-01-01T00:00:00.000Z");
  EXPECT_TRUE(DateTime().IsZero());
  EXPECT_TRUE(DateTime::Parse("0001-01-01T00:00:00Z").value().IsZero());
  EXPECT_FALSE(DateTime::Parse("").value().IsZero());
  // Nanoseconds count forward from the second, even before 1970. Flooring puts second -1 on day -1
  // at 86399 s, which is 23:59:59; truncating division would give day 0 and a negative clock time.
  EXPECT_EQ(DateTime::FromUnix(-1, 999999999).String(), "1969-12-31T23:59:59.999Z");
}

// Near misses of the accepted forms. An offset without a colon needs exactly three or six fraction
// digits, so .12+0530 and .1234+0530 fail; the form with a blank needs seconds and takes no zone;
// T and Z must be upper case.
TEST(DateTimeText, RefusedForms) {
  const char* cases[] = {
      "now",
      "2024-1-02",
      "24-01-02",
      "2024/01/02",
      "2024-00-10",
      "2024-13-01",
      "2024-01-00",
      "2024-02-30T00:00:00Z",
      "2023-02-29",
      "2024-04-31",
      "2024-01-02T24:00:00Z",
      "2024-01-02T03:60:00Z",
      "2024-01-02T03:04:60Z",
      "2024-01-02t03:04:05Z",
      "2024-01-02T03:04:05z",
      "2024-01-02T03",
      "2024-01-02T3:04:05Z",
      "2024-01-02T03:04:05.Z",
      "2024-01-02T03:04:05+0530",
      "2024-01-02T03:04:05.12+0530",
      "2024-01-02T03:04:05.1234+0530",
      "2024-01-02T03:04:05+05",
      "2024-01-02T03:04:05+24:00",
      "2024-01-02T03:04:05+05:60",
      "2024-01-02T03:04:05Zjunk",
      "2024-01-02T03:04:05 ",
      "2024-01-02 03:04",
      "2024-01-02 03:04:05Z",
      " 2024-01-02",
  };
  for (const char* c : cases) EXPECT_FALSE(DateTime::Parse(c).ok()) << c;
  EXPECT_EQ(DateTime::Parse("now").error().Text(), "parsing time \"now\": not a date-time");
}

// The check and Parse differ both ways: the check accepts lower-case t and z, which Parse refuses,
// but insists on seconds and a zone and takes no offset without a colon.
TEST(DateTimeText, FormatCheck) {
  EXPECT_TRUE(IsDateTime("2024-01-02T03:04:05Z"));
  EXPECT_TRUE(IsDateTime("2024-01-02t03:04:05.5z"));
  EXPECT_TRUE(IsDateTime("2024-01-02T23:59:59-12:00"));
  EXPECT_FALSE(IsDateTime("2024-01-02T24:00:00Z"));
  EXPECT_FALSE(IsDateTime("2024-01-02T03:04:05"));
  EXPECT_FALSE(IsDateTime("2024-01-02T03:04:05+0100"));
  // Years outside 0000 to 9999 have no four-digit written form.
  auto far = DateTime::FromUnix(253402300800);  // 10000-01-01
  // Four digits is the minimum width of a year, so 10000 is written in full. The check then reads
  // "1000" as the year and finds "0" where "-" must follow.
  EXPECT_EQ(far.String(), "10000-01-01T00:00:00.000Z");
  EXPECT_FALSE(IsDateTime(far.String()));
  auto early = DateTime::FromUnix(-62198755200);  // -0001-01-01
  // The minus sign comes before the padded year, so the check fails at the first character, where
  // it needs a digit.
  EXPECT_EQ(early.String(), "-0001-01-01T00:00:00.000Z");
  EXPECT_FALSE(IsDateTime(early.String()));
}

}  // namespace
}  // namespace records
