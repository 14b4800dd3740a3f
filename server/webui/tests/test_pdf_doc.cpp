/*
 * Draws into PDF documents directly, without boxes, and checks the result twice over: as bytes, by
 * searching the uncompressed output for operators and objects, and as a file, by running PDF tools
 * on it. A document is made, given a unit and fonts or images, drawn on between the begin and end
 * of a page, and then finished. The font folder is shared by the whole process, so the fixture
 * sets it before and after a test. The last tests feed hand-built byte strings to the JPEG header
 * reader and need no document.
 */
#include "server/webui/pdf_doc.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "server/webui/tests/pdf_peers.h"

namespace nv {
namespace {

using testing::count_of;
using testing::pdf_file;
using testing::run_command;

// MissingMetricsAreAnErrorNotZeroWidths points the font folder elsewhere. Setting it back in
// TearDown too covers a test that ends early at an assertion.
class PdfDocTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::use_build_fonts(); }
  void TearDown() override { testing::use_build_fonts(); }
};

// The bytes written so far. Several tests read them without pdf_finish, as the page size and
// drawing operators are already there.
std::string content(const pdf_doc& doc) { return pdf_output(doc).str(); }

// A JPEG made by cjpeg from a small picture (grey with -grayscale).
std::string make_jpeg(const testing::temp_dir& dir, const std::string& name, const std::string& options) {
  // A binary PPM of 8 by 4 pixels with three bytes each. The colour values stay between 0 and 217
  // and so fit a byte. The braces build a string of exactly three characters, including the zero
  // bytes of the first pixel.
  std::string ppm = "P6\n8 4\n255\n";
  for (int i = 0; i < 8 * 4; ++i) ppm += std::string{char(i * 7), char(200 - i), char(i * 3)};
  testing::write_file(dir.path / "in.ppm", ppm);
  std::string path = (dir.path / name).string();
  // The options are put in unquoted, so that none or several can be given. The picture lives only
  // as long as the directory.
  auto r = run_command("cjpeg " + options + " -outfile '" + path + "' '" + (dir.path / "in.ppm").string() + "'");
  EXPECT_EQ(r.status, 0) << r.output;
  return path;
}

// The numbers 1 to 3 are reserved, so the first free one is 4 and goes to the default font,
// declared even if nothing is drawn. With the free entry 0 the cross-reference table then counts
// five entries, which /Size has to repeat.
TEST_F(PdfDocTest, DocumentWithoutPagesDeclaresHelveticaAsObjectFour) {
  auto doc = pdf_doc_new(nullptr);
  pdf_finish(*doc);
  const std::string out = content(*doc);
  EXPECT_TRUE(out.starts_with("%PDF-1.3\n"));
  EXPECT_NE(out.find("/Count 0\n/Kids []"), std::string::npos);
  EXPECT_NE(out.find("4 0 obj\n<<\n/Type /Font\n/Subtype /Type1\n/Encoding /WinAnsiEncoding\n/Name /Helvetica\n"
                     "/BaseFont /Helvetica\n"),
            std::string::npos);
  // The blank before the line end belongs to the format: a cross-reference entry is exactly 20
  // bytes long.
  EXPECT_NE(out.find("xref\n0 5\n0000000000 65535 f \n"), std::string::npos);
  EXPECT_NE(out.find("/Size 5\n"), std::string::npos);
  EXPECT_TRUE(out.ends_with("%%EOF\n"));
  EXPECT_EQ(pdf_doc_error(*doc), "");
  pdf_file f;
  f.write(*doc);
  std::string report;
  EXPECT_TRUE(f.check(&report)) << report;
}

// A page takes three numbers, so the pages are objects 4 and 7 and the fonts follow as 10 to 12.
// Together with entry 0 that makes the 13 entries of the table. Helvetica is among the fonts
// without being set, as the first text uses the default.
TEST_F(PdfDocTest, TwoPagesAreObjectsFourToNineAndFontsFollow) {
  auto doc = pdf_doc_new(nullptr);
  pdf_set_unit(*doc, pdf_unit_mm);
  pdf_begin_page(*doc, 210, 297);
  pdf_show_text(*doc, 20, 20, "first", pdf_align_left);
  pdf_end_page(*doc);
  pdf_begin_page(*doc, 210, 297);
  pdf_set_font(*doc, 10, "Times-Roman");
  pdf_show_text(*doc, 20, 20, "second", pdf_align_left);
  pdf_set_font(*doc, 10, "Courier");
  pdf_show_text(*doc, 20, 30, "third", pdf_align_left);
  pdf_end_page(*doc);
  pdf_finish(*doc);
  const std::string out = content(*doc);
  EXPECT_NE(out.find("/Kids [4 0 R 7 0 R ]"), std::string::npos);
  // The line break before the number keeps "4 0 obj" from being found inside "14 0 obj".
  for (int n = 4; n <= 12; ++n)
    EXPECT_NE(out.find(std::string("\n") + std::to_string(n) + " 0 obj\n"), std::string::npos) << n;
  EXPECT_NE(out.find("xref\n0 13\n"), std::string::npos);

  pdf_file f;
  f.write(*doc);
  std::string report;
  EXPECT_TRUE(f.check(&report)) << report;
  const std::string info = f.tool("pdfinfo").output;
  EXPECT_EQ(testing::info_field(info, "Pages"), "2") << info;
  EXPECT_EQ(testing::info_field(info, "Page size"), "595.28 x 841.89 pts (A4)") << info;
  EXPECT_EQ(testing::info_field(info, "PDF version"), "1.3") << info;
  auto fonts = f.tool("pdffonts");
  for (const char* font : {"Helvetica", "Times-Roman", "Courier"}) {
    // The line break and the blank tie the match to a whole name at the start of a line, so
    // "Helvetica" does not match a longer font name.
    auto at = fonts.output.find(std::string("\n") + font + " ");
    ASSERT_NE(at, std::string::npos) << fonts.output;
    // Cuts out the one line: with the break at 10 and the next at 50 it takes the 39 characters
    // from 11 to 49.
    std::string line = fonts.output.substr(at + 1, fonts.output.find('\n', at + 1) - at - 1);
    EXPECT_NE(line.find("Type 1"), std::string::npos) << line;
    EXPECT_NE(line.find("WinAnsi"), std::string::npos) << line;
  }
}

// The media box is in points whatever the unit: 210 mm and 21 cm both give 210 / 25.4 * 72 =
// 595.28, and 8.5 inches give 612.
TEST_F(PdfDocTest, PageSizesInEveryUnit) {
  struct unit_case {
    int unit;
    double width, height;
    const char* box;
  } cases[] = {
      {pdf_unit_mm, 210, 297, "/MediaBox [0 0 595.28 841.89]"},
      {pdf_unit_cm, 21, 29.7, "/MediaBox [0 0 595.28 841.89]"},
      {pdf_unit_inch, 8.5, 11, "/MediaBox [0 0 612.00 792.00]"},
      {pdf_unit_pt, 100, 50, "/MediaBox [0 0 100.00 50.00]"},
  };
  for (const auto& c : cases) {
    auto doc = pdf_doc_new(nullptr);
    pdf_set_unit(*doc, c.unit);
    pdf_begin_page(*doc, c.width, c.height);
    pdf_end_page(*doc);
    EXPECT_NE(content(*doc).find(c.box), std::string::npos) << c.unit;
    // Converting there and back has to return the same length, so the two functions use the same
    // factor.
    EXPECT_NEAR(pdf_from_points(*doc, pdf_to_points(*doc, 12.5)), 12.5, 1e-6) << c.unit;
  }
}

// Texts are Latin-9; pdftotext gives them back as UTF-8.
TEST_F(PdfDocTest, TrickyTextsComeBackFromTheFile) {
  // The fourth case and the euro use the codes where Latin-9 departs from Latin-1. Read as Latin-1
  // they would come back as fractions, accents and a currency sign.
  struct text_case {
    const char* latin9;
    const char* utf8;
  } cases[] = {
      {"(a) b\\c", "(a) b\\c"},
      {"M\xfcller \xe4\xf6\xfc \xc4\xd6\xdc \xdf", "Müller äöü ÄÖÜ ß"},
      {"Summe 12.30 \xa4", "Summe 12.30 €"},
      {"\xa6\xa8 \xb4\xb8 \xbc\xbd \xbe", "Šš Žž Œœ Ÿ"},
      {"it's \"quoted\" <b>%_", "it's \"quoted\" <b>%_"},
  };
  auto doc = pdf_doc_new(nullptr);
  pdf_set_unit(*doc, pdf_unit_mm);
  pdf_begin_page(*doc, 210, 297);
  double y = 20;
  // y grows before it is used, so the lines stand at 30, 40 and so on and do not overlap.
  for (const auto& c : cases) pdf_show_text(*doc, 20, y += 10, c.latin9, pdf_align_left);
  pdf_end_page(*doc);
  pdf_finish(*doc);
  // Parentheses delimit a PDF string and the backslash escapes, so the three are written with a
  // backslash before them.
  EXPECT_NE(content(*doc).find("(\\(a\\) b\\\\c) Tj"), std::string::npos);
  pdf_file f;
  f.write(*doc);
  EXPECT_TRUE(f.check());
  const std::string text = f.text();
  for (const auto& c : cases) EXPECT_NE(text.find(c.utf8), std::string::npos) << c.utf8 << "\n" << text;
}

TEST_F(PdfDocTest, LongTextsAreEscapedWhole) {
  // 700 parentheses need 1400 bytes: no escape is split and nothing is cut.
  std::string text(700, '(');
  text += "end";
  std::string escaped = pdf_escape_text(text);
  EXPECT_EQ(escaped.size(), 1403u);
  EXPECT_EQ(count_of(escaped, "\\("), 700u);
  // Line breaks become the two characters of their escape and do not stand raw in the string.
  EXPECT_EQ(pdf_escape_text("a\nb\rc\\"), "a\\nb\\rc\\\\");
}

TEST_F(PdfDocTest, WidthsComeFromTheGlyphNames) {
  // Helvetica: a 556, A 667, o 556, O 778, u 556, U 722, germandbls 611; the
  // euro as wide as a digit; quotesingle 191 (the standard encoding's code
  // 39 is quoteright, 222).
  struct width_case {
    const char* text;
    double width;
  } cases[] = {{"\xe4", 556}, {"\xc4", 667}, {"\xf6", 556}, {"\xd6", 778}, {"\xfc", 556},
               {"\xdc", 722}, {"\xdf", 611}, {"\xa4", 556}, {"'", 191},    {"Wa", 944 + 556}};
  auto doc = pdf_doc_new(nullptr);
  pdf_set_font(*doc, 10, "Helvetica");
  // Metrics count in thousandths of the font size, so at 10 points the width is the metric divided
  // by 100. "Wa" is the plain sum, 9.44 + 5.56 = 15, with no kerning between the two.
  for (const auto& c : cases) EXPECT_NEAR(pdf_text_width(*doc, c.text), c.width / 100, 1e-9) << c.text;
  pdf_set_font(*doc, 10, "Courier");
  // Courier gives 600 to each character: 3 * 0.6 * 10 = 18.
  EXPECT_NEAR(pdf_text_width(*doc, "\xe4\xa4W"), 18, 1e-9);
  pdf_set_font(*doc, 20, "Times-Roman");
  EXPECT_NEAR(pdf_text_width(*doc, "\xdf"), 10, 1e-9);  // Times germandbls 500
  // Measuring needs no open page and leaves no error behind.
  EXPECT_EQ(pdf_doc_error(*doc), "");
}

// Four Courier letters at 20 points are 4 * 12 = 48 wide. They should cover 50 to 98 when aligned
// left, 202 to 250 when aligned right and 126 to 174 when centred, which the dark pixels of the
// rendered page confirm.
TEST_F(PdfDocTest, AlignedTextEndsAtOrCentresOnItsPosition) {
  // In points at 72 dpi a pixel is a point. Each line on its own band.
  auto doc = pdf_doc_new(nullptr);
  pdf_begin_page(*doc, 300, 200);
  pdf_set_font(*doc, 20, "Courier");
  pdf_show_text(*doc, 50, 40, "HHHH", pdf_align_left);
  pdf_show_text(*doc, 250, 90, "HHHH", pdf_align_right);
  pdf_show_text(*doc, 150, 140, "HHHH", pdf_align_centre);
  pdf_set_fill_rgb(*doc, 0, 0, 0);
  pdf_set_line_style(*doc, 0, 0, 0);
  // Covers x from 100 to 140 and y from 160 to 180. The samples below are taken in its middle and
  // 5 points above and below it, away from blurred edges.
  pdf_rect(*doc, 100, 160, 40, 20);
  pdf_end_page(*doc);
  pdf_finish(*doc);
  pdf_file f;
  f.write(*doc);
  ASSERT_TRUE(f.check());
  testing::raster img = testing::render_page(f);
  ASSERT_EQ(img.width, 300);
  // Courier H: 600 wide with side bearings of about 1.2 points at 20 points,
  // so four of them cover 48 points less the bearings.
  auto [l0, l1] = img.dark_columns(25, 39);
  EXPECT_NEAR(l0, 50 + 1.5, 2.5);
  auto [r0, r1] = img.dark_columns(75, 89);
  EXPECT_NEAR(r1, 250 - 1.5, 2.5);
  auto [c0, c1] = img.dark_columns(125, 139);
  EXPECT_NEAR((c0 + c1) / 2.0, 150, 1.5);
  // The three lines carry the same text, so the alignment must not change its width.
  EXPECT_NEAR(r1 - r0, l1 - l0, 1);
  // The rectangle reaches down from its top-left corner and is filled only.
  EXPECT_LT(img.at(120, 170), 64);
  EXPECT_GT(img.at(120, 155), 192);
  EXPECT_GT(img.at(120, 185), 192);
}

// The line width decides: at 0 the rectangle is only filled (f), above 0 it is filled and stroked
// (B).
TEST_F(PdfDocTest, RectanglesAreFilledOrAlsoStroked) {
  auto doc = pdf_doc_new(nullptr);
  pdf_begin_page(*doc, 100, 100);
  pdf_set_line_style(*doc, 0, 0, 0);
  pdf_rect(*doc, 10, 10, 20, 30);
  pdf_set_line_style(*doc, 0.5, 2, 1);
  pdf_set_stroke_rgb(*doc, 1, 0, 0.25);
  pdf_rect(*doc, 10, 10, 20, 30);
  pdf_line(*doc, 0, 0, 100, 100);
  pdf_end_page(*doc);
  const std::string out = content(*doc);
  // PDF counts y from the bottom, so the top edge at 10 of 100 becomes 90, and the negative height
  // lets the rectangle grow downwards to 60.
  EXPECT_NE(out.find("0.00 w\n[] 0 d\n10.00 90.00 20.00 -30.00 re\nf\n"), std::string::npos) << out;
  EXPECT_NE(out.find("0.50 w\n[2.00 1.00] 0 d\n1.00 0.00 0.25 RG\n10.00 90.00 20.00 -30.00 re\nB\n"),
            std::string::npos);
  // The line from the top left to the bottom right corner, with y turned over in the same way.
  EXPECT_NE(out.find("0.00 100.00 m\n100.00 0.00 l\nS\n"), std::string::npos);
}

// printf follows the locale and would write 0,50, which is no PDF number. The document is made,
// drawn and finished while the German locale is in force, so reading the metrics is covered as
// well as writing.
TEST_F(PdfDocTest, NumbersUseAPointInACommaDecimalLocale) {
  testing::temp_dir locales;
  // Builds the locale into a directory of its own, so the test does not depend on those installed.
  // LOCPATH then tells the C library to look there.
  auto made = run_command("localedef -i de_DE -f UTF-8 '" + (locales.path / "de_DE.UTF-8").string() + "'");
  ASSERT_EQ(made.status, 0) << made.output;
  ::setenv("LOCPATH", locales.path.c_str(), 1);
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  EXPECT_STREQ(probe, "1,5");  // the locale is really in force

  auto doc = pdf_doc_new(nullptr);
  pdf_set_unit(*doc, pdf_unit_mm);
  pdf_begin_page(*doc, 210, 297);
  pdf_set_fill_rgb(*doc, 0.5, 0.25, 1);
  pdf_show_text(*doc, 12.5, 20, "x", pdf_align_left);
  pdf_end_page(*doc);
  pdf_finish(*doc);
  // Put back before the results are checked, so that the tools' output and later tests are read in
  // the C locale.
  std::setlocale(LC_ALL, "C");
  ::unsetenv("LOCPATH");

  const std::string out = content(*doc);
  EXPECT_NE(out.find("/MediaBox [0 0 595.28 841.89]"), std::string::npos);
  EXPECT_NE(out.find("0.50 0.25 1.00 rg"), std::string::npos);
  // 12.5 mm are 35.43 points, and 20 mm from the top are 277 mm or 785.20 points from the bottom.
  EXPECT_NE(out.find("1 0 0 1 35.43 785.20 Tm"), std::string::npos) << out;
  pdf_file f;
  f.write(*doc);
  EXPECT_TRUE(f.check());
}

TEST_F(PdfDocTest, ImagesDeclareTheirColourSpace) {
  // Declared first because its directory also holds the pictures, which have to exist when they
  // are added.
  pdf_file f;
  std::string rgb = make_jpeg(f.dir, "rgb.jpg", "");
  std::string grey = make_jpeg(f.dir, "grey.jpg", "-grayscale");
  std::string progressive = make_jpeg(f.dir, "prog.jpg", "-progressive");
  auto doc = pdf_doc_new(nullptr);
  ASSERT_TRUE(pdf_add_image(*doc, "Logo", rgb));
  ASSERT_TRUE(pdf_add_image(*doc, "Grey", grey));
  ASSERT_TRUE(pdf_add_image(*doc, "Prog", progressive));
  pdf_set_unit(*doc, pdf_unit_mm);
  pdf_begin_page(*doc, 210, 297);
  pdf_show_image(*doc, "Logo", 20, 20, 40, 20);
  pdf_show_image(*doc, "Grey", 20, 50, 40, 20);
  pdf_show_image(*doc, "Prog", 20, 80, 40, 20);
  pdf_end_page(*doc);
  pdf_finish(*doc);
  EXPECT_EQ(pdf_doc_error(*doc), "");
  f.write(*doc);
  std::string report;
  EXPECT_TRUE(f.check(&report)) << report;
  auto list = run_command("pdfimages -list '" + f.path + "'");
  // page num type width height color comp bpc enc
  std::istringstream lines(list.output);
  std::string line;
  std::vector<std::string> rows;
  // Keeps only the lines of images and drops the heading of the table.
  while (std::getline(lines, line))
    if (line.find("jpeg") != std::string::npos) rows.push_back(line);
  // Stops here on any other count, which also keeps the index into the three expected rows in
  // range.
  ASSERT_EQ(rows.size(), 3u) << list.output;
  auto fields = [](const std::string& l) {
    std::istringstream in(l);
    std::vector<std::string> v;
    for (std::string w; in >> w;) v.push_back(w);
    return v;
  };
  struct expect_row {
    const char* colour;
    const char* components;
  } expected[] = {{"rgb", "3"}, {"gray", "1"}, {"rgb", "3"}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto v = fields(rows[i]);
    // The last column looked at is number 6, but a complete line has nine up to the encoding.
    ASSERT_GE(v.size(), 9u);
    // 8 by 4 is the size of the picture from make_jpeg, so width and height are seen not to be
    // swapped.
    EXPECT_EQ(v[3], "8");
    EXPECT_EQ(v[4], "4");
    EXPECT_EQ(v[5], expected[i].colour) << rows[i];
    EXPECT_EQ(v[6], expected[i].components) << rows[i];
  }
}

// A refused image leaves an error but does not spoil the document: later images, pages and
// pdf_finish go on working.
TEST_F(PdfDocTest, AFailedImageLeavesAValidDocument) {
  pdf_file f;
  // Begins like a JPEG but has no frame header, so no size can be found.
  testing::write_file(f.dir.path / "bad.jpg", "\xff\xd8\xff\xe0\x00\x10JFIF");
  std::string good = make_jpeg(f.dir, "good.jpg", "");
  auto doc = pdf_doc_new(nullptr);
  EXPECT_FALSE(pdf_add_image(*doc, "Bad", (f.dir.path / "bad.jpg").string()));
  EXPECT_NE(pdf_doc_error(*doc).find("not a JPEG image"), std::string::npos) << pdf_doc_error(*doc);
  EXPECT_FALSE(pdf_add_image(*doc, "Gone", (f.dir.path / "missing.jpg").string()));
  // A blank would end a PDF name, so such a name is refused although the picture itself is good.
  EXPECT_FALSE(pdf_add_image(*doc, "a b", good));  // not a plain name
  ASSERT_TRUE(pdf_add_image(*doc, "Good", good));
  pdf_begin_page(*doc, 200, 200);
  pdf_show_image(*doc, "Bad", 10, 10, 50, 50);  // refused, nothing drawn
  pdf_show_image(*doc, "Good", 10, 100, 50, 50);
  pdf_end_page(*doc);
  pdf_finish(*doc);
  // The refused name must not appear at all, neither as a resource nor in the page's drawing.
  EXPECT_EQ(content(*doc).find("/Bad"), std::string::npos);
  f.write(*doc);
  std::string report;
  EXPECT_TRUE(f.check(&report)) << report;
  EXPECT_EQ(count_of(run_command("pdfimages -list '" + f.path + "'").output, "jpeg"), 1u);
}

// Without metrics the widths would be unknown and aligned text would land in the wrong place, so
// the gap is reported as early as pdf_doc_new, with the path of the file.
TEST_F(PdfDocTest, MissingMetricsAreAnErrorNotZeroWidths) {
  testing::temp_dir empty;
  pdf_set_afm_folder(empty.path.string());
  std::string why;
  EXPECT_FALSE(pdf_check_fonts(&why));
  // Two different files are named, so the check goes on after the first one missing.
  EXPECT_NE(why.find("phvr8a.afm"), std::string::npos) << why;
  EXPECT_NE(why.find("pcrr8a.afm"), std::string::npos) << why;
  auto doc = pdf_doc_new(nullptr);
  EXPECT_NE(pdf_doc_error(*doc).find((empty.path / "phvr8a.afm").string()), std::string::npos) << pdf_doc_error(*doc);
  testing::use_build_fonts();
  EXPECT_TRUE(pdf_check_fonts(&why));
}

TEST_F(PdfDocTest, DrawingOutsideAPageIsRefusedAndTheFileStaysValid) {
  auto doc = pdf_doc_new(nullptr);
  pdf_show_text(*doc, 10, 10, "lost", pdf_align_left);
  EXPECT_NE(pdf_doc_error(*doc).find("outside a page"), std::string::npos);
  pdf_begin_page(*doc, 100, 100);
  pdf_show_text(*doc, 10, 10, "kept", pdf_align_left);
  // The page is left open on purpose; without closing it the file would be incomplete.
  pdf_finish(*doc);  // closes the open page
  pdf_file f;
  f.write(*doc);
  EXPECT_TRUE(f.check());
  // One text operator: "kept" was drawn and "lost" was not.
  EXPECT_EQ(count_of(content(*doc), "Tj"), 1u);
}

// With a buffer given, the document appends to what the caller has already put there. Its
// cross-reference offsets must count from its own first byte, or the body would be broken once the
// header lines are cut off.
TEST_F(PdfDocTest, WritesAfterTheCallersHeaderLines) {
  safe_string reply(256, 256);
  reply.append("Content-type: application/pdf\n\n");
  auto doc = pdf_doc_new(&reply);
  pdf_begin_page(*doc, 100, 100);
  pdf_show_text(*doc, 10, 50, "hello", pdf_align_left);
  pdf_end_page(*doc);
  pdf_finish(*doc);
  pdf_doc_free(doc);
  // The first empty line is the one ending the header, as the header comes before the document;
  // the 2 skips its two line breaks.
  const std::string body = reply.str().substr(reply.str().find("\n\n") + 2);
  pdf_file f;
  testing::write_file(f.path, body);
  std::string report;
  EXPECT_TRUE(f.check(&report)) << report;  // the offsets count only the document's bytes
  EXPECT_NE(f.text().find("hello"), std::string::npos);
}

TEST(JpegReadSize, ReadsTheFrameHeaderAndRefusesMalformedFiles) {
  // A frame header of length 17: 8 bytes for the length itself, precision, sizes and component
  // count, and 3 for each of three components. The height 0x102 comes before the width 0x304, and
  // their different values would show a swap. The explicit count is needed because the literal
  // contains a zero byte.
  const std::string sof = std::string("\xff\xc0\x00\x11\x08\x01\x02\x03\x04\x03", 10) + std::string(9, '\0');
  // The good cases put in front of the frame what a reader has to skip: a segment by its length, a
  // restart marker that has no length, and fill bytes. The length counts its own two bytes, so 1
  // is malformed and 4 leaves two bytes of data. The progressive frame has one component and thus
  // the length 8 + 3 = 11.
  struct jpeg_case {
    const char* what;
    std::string bytes;
    bool ok;
    int width, height, components;
  } cases[] = {
      {"baseline", std::string("\xff\xd8", 2) + sof, true, 0x304, 0x102, 3},
      {"segment before",
       std::string("\xff\xd8\xff\xe0\x00\x04"
                   "ab",
                   8) +
           sof,
       true, 0x304, 0x102, 3},
      {"fill bytes and restart", std::string("\xff\xd8\xff\xd0\xff\xff", 6) + sof, true, 0x304, 0x102, 3},
      {"progressive", std::string("\xff\xd8\xff\xc2\x00\x0b\x08\x00\x05\x00\x06\x01\x01\x11\x00", 15), true, 6, 5, 1},
      {"no start marker", std::string("\x00\xd8", 2) + sof, false, 0, 0, 0},
      {"empty", "", false, 0, 0, 0},
      {"only the start", std::string("\xff\xd8", 2), false, 0, 0, 0},
      {"length below two", std::string("\xff\xd8\xff\xe0\x00\x01", 6) + sof, false, 0, 0, 0},
      {"length past the end", std::string("\xff\xd8\xff\xe0\x01\x00", 6), false, 0, 0, 0},
      {"frame header cut", std::string("\xff\xd8\xff\xc0\x00\x11\x08\x01", 8), false, 0, 0, 0},
      {"scan before frame", std::string("\xff\xd8\xff\xda\x00\x02", 6) + sof, false, 0, 0, 0},
      {"garbage between segments", std::string("\xff\xd8xx", 4) + sof, false, 0, 0, 0},
      {"zero height", std::string("\xff\xd8\xff\xc0\x00\x0b\x08\x00\x00\x00\x06\x01\x01\x11\x00", 15), false, 0, 0, 0},
      {"frame length too short", std::string("\xff\xd8\xff\xc0\x00\x05\x08\x00\x05", 9), false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    jpeg_info info;
    // A copy of exactly the bytes, so that an over-read is seen.
    std::vector<unsigned char> bytes(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(jpeg_read_size(bytes.data(), bytes.size(), info), c.ok) << c.what;
    // For a refused file only the return value is checked, not what info holds.
    if (!c.ok) continue;
    EXPECT_EQ(info.width, c.width) << c.what;
    EXPECT_EQ(info.height, c.height) << c.what;
    EXPECT_EQ(info.components, c.components) << c.what;
    EXPECT_EQ(info.precision, 8) << c.what;
  }
}

TEST(JpegReadSize, AdobeSegmentMarksCmykAsInverted) {
  // The segment's length 14 counts its two length bytes, the 5 letters and 7 bytes after them. The
  // literal is split because the A would otherwise be read as a further hex digit.
  std::string adobe(
      "\xff\xee\x00\x0e"
      "Adobe\x00\x64\x00\x00\x00\x00\x02",
      16);
  // Four components need a length of 8 + 4 * 3 = 20, which is 0x14; the 12 bytes appended below
  // are the component entries.
  std::string cmyk("\xff\xc0\x00\x14\x08\x00\x02\x00\x02\x04", 10);
  cmyk += std::string(12, '\x11');
  // The segment comes before the frame header, so the reader has to remember it until it learns
  // that there are four components.
  std::string bytes = std::string("\xff\xd8", 2) + adobe + cmyk;
  jpeg_info info;
  std::vector<unsigned char> v(bytes.begin(), bytes.end());
  ASSERT_TRUE(jpeg_read_size(v.data(), v.size(), info));
  EXPECT_EQ(info.components, 4);
  EXPECT_TRUE(info.adobe_inverted);
}

}  // namespace
}  // namespace nv
