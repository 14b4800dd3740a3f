#include <gtest/gtest.h>

#include "server/core/charset.h"

using namespace nv;

TEST(Charset, Latin9AndUtf8BothWays) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},   {"\xE4", "\xC3\xA4"},         {"\xA4", "\xE2\x82\xAC"},  {"\xA6\xA8", "\xC5\xA0\xC5\xA1"},
      {"\xBC\xBD\xBE", "\xC5\x92\xC5\x93\xC5\xB8"},       {"\xFF", "\xC3\xBF"},      {"", ""}};
  for (const auto& [latin9, utf8] : cases) {
    EXPECT_EQ(latin9_to_utf8(latin9), utf8);
    bool bad = true;
    EXPECT_EQ(utf8_to_latin9(utf8, &bad), latin9);
    EXPECT_FALSE(bad);
    EXPECT_TRUE(utf8_valid(utf8));
  }
}

TEST(Charset, CharactersLatin9LacksBecomeQuestionMarks) {
  // The Latin-1 currency sign, a Cyrillic letter and an emoji.
  EXPECT_EQ(utf8_to_latin9("\xC2\xA4|\xD0\x96|\xF0\x9F\x98\x80"), "?|?|?");
}

TEST(Charset, MalformedUtf8IsFlaggedAndKept) {
  const std::string cases[] = {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "a\x80z", "\xE4"};
  for (const auto& text : cases) {
    bool bad = false;
    EXPECT_EQ(utf8_to_latin9(text, &bad), text);
    EXPECT_TRUE(bad);
    EXPECT_FALSE(utf8_valid(text));
  }
}
