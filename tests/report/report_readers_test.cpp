// The tests' own CSV and JSON readers must refuse what the standards refuse, or the writers'
// tests would pass over a malformed report.
#include "support/report_readers.h"

#include <gtest/gtest.h>

namespace quindle::test {
namespace {

TEST(TestCsvReader, ReadsRfc4180AndRefusesTheRest) {
  std::string error;
  // A doubled quote inside quotes stands for one, a quoted CR LF stays in the field, and the comma
  // before the first line end opens an empty third field.
  const std::optional<CsvRows> rows = parse_csv("a,\"b,\"\"c\"\"\",\r\n\"x\r\ny\",,z\r\n", &error);
  ASSERT_TRUE(rows) << error;
  EXPECT_EQ(*rows, (CsvRows{{"a", "b,\"c\"", ""}, {"x\r\ny", "", "z"}}));
  // An empty text is a valid file with no rows, not one row with an empty field.
  EXPECT_EQ(parse_csv("")->size(), 0U);

  struct Case {
    const char* what;
    const char* text;
  };
  // The reader wants CR LF after each row, the last one included, so a writer that drops the final
  // line end is noticed.
  const Case bad[] = {
      {"LF alone ends a row", "a,b\n"},
      {"no line end at the end", "a,b"},
      {"CR alone", "a\rb\r\n"},
      {"a quote inside an unquoted field", "a\"b\r\n"},
      {"text after a closing quote", "\"a\"b\r\n"},
      {"an unterminated quote", "\"a\r\n"},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(parse_csv(c.text));
  }
}

TEST(TestJsonReader, ReadsRfc8259AndRefusesTheRest) {
  std::string error;
  // The same letter comes once as an escape and once as raw UTF-8, and both must give C3 A9. The
  // pair d83d, de00 joins to 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600.
  const std::optional<JsonValue> value = parse_json(
      " {\"a\": [1, -2, true, false, null], \"s\": \"\\u00e9\\\"\\n\\ud83d\\ude00\xC3\xA9\"} ",
      &error);
  ASSERT_TRUE(value) << error;
  EXPECT_EQ((*value)["a"][1].number, -2);
  EXPECT_TRUE((*value)["a"][2].boolean);
  EXPECT_EQ((*value)["a"][4].kind, JsonValue::Kind::NUL);
  EXPECT_EQ((*value)["s"].string, "\xC3\xA9\"\n\xF0\x9F\x98\x80\xC3\xA9");
  EXPECT_FALSE((*value)["s"].latin1());  // U+1F600 is no Latin-1 character
  EXPECT_EQ(parse_json("\"\\u00e9\\u0001\"")->latin1(), std::string("\xE9\x01"));

  struct Case {
    const char* what;
    const char* text;
  };
  // The reader is narrower than the JSON grammar in two places: it takes whole numbers only, and
  // it refuses a repeated key, which would otherwise hide a member written twice.
  const Case bad[] = {
      {"a trailing comma", "[1,]"},
      {"a raw control character", "\"a\x01\""},
      {"a raw line feed", "\"a\nb\""},
      {"bytes that are no UTF-8", "\"\xE9\""},
      {"an over-long UTF-8 form", "\"\xC0\xAF\""},
      {"a duplicate key", "{\"a\":1,\"a\":2}"},
      {"a lone surrogate", "\"\\ud800\""},
      {"a bad escape", "\"\\x41\""},
      {"a fraction", "1.5"},
      {"a leading zero", "01"},
      {"two values", "1 2"},
      {"a single quote", "'a'"},
      {"nothing", ""},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(parse_json(c.text));
  }
}

TEST(TestJsonReader, DecodesUtf8Strictly) {
  // E2 90 81 carries the bits 2, 10 and 01 (hex), so 0x2000 + 0x400 + 1 = 0x2401.
  EXPECT_EQ(decode_utf8("a\xC3\xA9\xE2\x90\x81"), (std::vector<uint32_t>{'a', 0xE9, 0x2401}));
  EXPECT_FALSE(decode_utf8("\xED\xA0\x80"));  // a surrogate
  EXPECT_FALSE(decode_utf8("\xE2\x90"));      // cut short
  EXPECT_FALSE(decode_utf8("\x80"));          // a continuation byte alone
}

}  // namespace
}  // namespace quindle::test
