#include <gtest/gtest.h>

#include "server/core/charset.h"

using namespace nv;

TEST(Charset, Latin9AndUtf8BothWays) {
  const std::pair<std::string, std::string> cases[] = {{"plain", "plain"},
                                                       {"\xE4", "\xC3\xA4"},
                                                       {"\xA4", "\xE2\x82\xAC"},
                                                       {"\xA6\xA8", "\xC5\xA0\xC5\xA1"},
                                                       {"\xBC\xBD\xBE", "\xC5\x92\xC5\x93\xC5\xB8"},
                                                       {"\xFF", "\xC3\xBF"},
                                                       {"", ""}};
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

// A page shows a character Latin-9 lacks as its numeric reference, and the
// reference a browser posts back for it is its character again; Latin-9's
// own characters stay bytes, other references stay text.
TEST(Charset, PagesCarryReferencesForCharactersLatin9Lacks) {
  const std::pair<std::string, std::string> both_ways[] = {
      {"Łukasz Żółć", "&#321;ukasz &#379;\xF3&#322;&#263;"},
      {"– Ελένη €", "&#8211; &#917;&#955;&#941;&#957;&#951; \xA4"},
      {"¤ 😀", "&#164; &#128512;"},                 // the Latin-1 currency sign Latin-9 gave away; beyond 16 bits
      {"a & b &amp; &#65;", "a & b &amp; &#65;"},  // not references of such characters: text
  };
  for (const auto& [utf8, page] : both_ways) {
    EXPECT_EQ(utf8_to_latin9_refs(utf8), page) << utf8;
    EXPECT_EQ(latin9_refs_to_utf8(page), utf8) << utf8;
  }
  // Hexadecimal references too; broken ones and surrogates stay text.
  EXPECT_EQ(latin9_refs_to_utf8("&#x141;&#X17b;"), "ŁŻ");
  EXPECT_EQ(latin9_refs_to_utf8("&#321 &#; &#xD800; &#99999999;"), "&#321 &#; &#xD800; &#99999999;");
  EXPECT_EQ(latin9_reference_length("x&#8211;y", 1), 7u);
  EXPECT_EQ(latin9_reference_length("x&#228;y", 1), 0u);  // "ä" is a Latin-9 byte
}

// The search fold folds every script, with the full fold of "ß" and the
// Greek final sigma, every normal form alike and without accents; letters
// of their own stay; malformed bytes become U+FFFD.
TEST(Charset, Utf8FoldFoldsEveryScript) {
  EXPECT_EQ(utf8_fold("ÄÖÜ Š Ž Œ Ÿ ABC Łukasz ŻÓŁĆ Ελένη ΕΛΈΝΗ Анна АННА Йо"),
            "aou s z œ y abc łukasz zołc ελενη ελενη анна анна ио");
  EXPECT_EQ(utf8_fold("Straße ΟΔΥΣΣΈΑΣ Οδυσσέας"), "strasse οδυσσεασ οδυσσεασ");
  EXPECT_EQ(utf8_fold("a\xC3 b"), "a\xEF\xBF\xBD b");
  const struct {
    const char* text;
    const char* folded;
  } forms[] = {
      {"G\u00F6bel", "gobel"},
      {"Go\u0308bel", "gobel"},
      {"GO\u0308BEL", "gobel"},
      {"\u0130stanbul", "istanbul"},
      {"I\u0307STANBUL", "istanbul"},
      {"\u03A3\u03BF\u03C6\u03AF\u03B1", "σοφια"},
      {"\u03A3\u039F\u03A6\u0399\u0391", "σοφια"},
      {"\u1F00\u0345", "αι"},
      {"\uD55C\uAD6D", "\uD55C\uAD6D"},
      {"\U0001D400", "\U0001D400"},
  };
  for (const auto& f : forms) EXPECT_EQ(utf8_fold(f.text), f.folded) << f.text;
  EXPECT_EQ(utf8_length("Żółć"), 4u);
}

// Stored texts are composed; ASCII and malformed bytes stay as they are.
TEST(Charset, Utf8NfcComposes) {
  EXPECT_EQ(utf8_nfc("Go\u0308bel A\u030A \u1100\u1161"), "G\u00F6bel \u00C5 \uAC00");
  EXPECT_EQ(utf8_nfc("G\u00F6bel"), "G\u00F6bel");
  EXPECT_EQ(utf8_nfc("plain"), "plain");
  EXPECT_EQ(utf8_nfc("o\xCC\x88\xFF"), "o\xCC\x88\xFF");
}
