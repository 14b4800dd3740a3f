/*
 * Prints box trees into PDF documents and reads the files back with command-line tools to see
 * where the text landed. The fixture holds a document, a stack of boxes and a file; a test hangs
 * page boxes into the stack and texts, tables or queries into the pages. Its print() then lays the
 * stack out, finishes the document and writes the file, and only after that do the page count,
 * page texts and word positions mean anything. Query tests draw their rows from an in-memory
 * SQLite database. The tests of failing or directly laid out boxes skip print() and call the
 * layout themselves.
 */
#include "server/webui/pdf_box.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "server/webui/tests/pdf_peers.h"

namespace nv {
namespace {

using testing::count_of;
using testing::pdf_file;
using testing::word;
using testing::words_of;

// Page 0 stands for any page, which works because the pages count from 1. The result points into
// the given vector, so the vector has to outlive it; with several matches the first in the vector
// wins, and null means the word is not there.
const word* find_word(const std::vector<word>& words, const std::string& text, int page = 0) {
  for (const word& w : words)
    if (w.text == text && (page == 0 || w.page == page)) return &w;
  return nullptr;
}

// Points per millimetre, 72 / 25.4. Boxes are given in mm, while the words read back are in points
// with y growing downwards, so a limit such as (297 - 20) * mm is about 785.2 points from the top.
constexpr double mm = 2.83465;

class PdfBoxTest : public ::testing::Test {
 protected:
  // The font folder has to be set before the document is made: pdf_doc_new already looks for the
  // metrics and records an error when they are missing. The unit comes before any box, as the
  // sizes in these tests are meant in mm.
  void SetUp() override {
    testing::use_build_fonts();
    doc = pdf_doc_new(nullptr);
    pdf_set_unit(*doc, pdf_unit_mm);
    stack = pdf_vstack_new(*doc);
  }
  // The boxes go while the document they were made with still exists; the fixture's members are
  // destroyed only after this.
  void TearDown() override { pdf_box_free(stack); }

  // A page box of the given size in the stack.
  pdf_box& add_page(int width, int height, std::initializer_list<double> margins, double header_gap = 0,
                    double footer_gap = 0) {
    // Only a pointer goes on to the page box, without a count, so a caller has to give four
    // margins: left, right and the two vertical ones. {30, 10, 20, 20} on a 210 mm page leaves x
    // from 30 to 200 mm.
    std::vector<double> m(margins);
    // The stack owns the page from here on. The reference serves for adding children until the
    // stack is freed.
    return *pdf_box_add_child(*stack, pdf_pagebox_new(*doc, width, height, m.data(), header_gap, footer_gap));
  }
  // Returns a plain pointer, as the parent takes the ownership. The font is set before the move,
  // since the local pointer is empty afterwards. At the default size a line is 10 points or 3.53
  // mm high, the figure the height sums below build on.
  pdf_box* add_text(pdf_box& parent, const std::string& text, int alignment = 0, int size = 10) {
    auto box = pdf_textbox_new(*doc, text, alignment);
    pdf_box_set_font(*box, "Helvetica", size);
    return pdf_box_add_child(parent, std::move(box));
  }
  // Lays the stack out, finishes the document and writes the file.
  void print() {
    // An empty area is enough here: the page boxes in the stack bring their own size and begin
    // their own pages.
    pdf_area area{0, 0, 0, 0};
    pdf_area used;
    pdf_box_layout(*stack, area, used);
    // The order matters: pdf_finish completes the document after the layout has drawn into it, and
    // the file is written from the finished bytes.
    pdf_finish(*doc);
    file.write(*doc);
    std::string report;
    EXPECT_TRUE(file.check(&report)) << report;
  }
  // Taken from the written file, not from the document's own counter. std::stoi throws if the tool
  // gave no number, which fails the test too.
  int pages() { return std::stoi(testing::info_field(file.tool("pdfinfo").output, "Pages")); }
  std::string page_text(int page) {
    // The same first and last page limits the output to one page; -layout keeps the columns of a
    // line side by side.
    return file.text("-layout -f " + std::to_string(page) + " -l " + std::to_string(page));
  }

  std::unique_ptr<pdf_doc> doc;
  std::unique_ptr<pdf_box> stack;
  // Filled by print(); pages(), page_text() and words_of(file) read it and so belong after it.
  pdf_file file;
};

// A database of call records; names are UTF-8 as the databases hold them.
struct call_db {
  sqlite3* db = nullptr;
  // Ids run from 1 to rows and the costs are a quarter of the id, so row 130 costs 32.50. The
  // number in the name is padded to three digits, so that for the row counts used here no key is a
  // part of another one.
  explicit call_db(int rows) {
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db, "create table calls (id integer primary key, name text, costs real)", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "insert into calls (id, name, costs) values (?, ?, ?)", -1, &insert, nullptr);
    for (int i = 1; i <= rows; ++i) {
      char name[64];
      // The two escaped bytes are the u umlaut in UTF-8. The printed text is Latin-9, so finding
      // the name again proves the conversion on the way.
      std::snprintf(name, sizeof name, "row-%03d M\xc3\xbcller (%d)", i, i % 7);
      sqlite3_bind_int(insert, 1, i);
      // SQLITE_TRANSIENT makes SQLite take its own copy; the buffer is gone by the next turn of
      // the loop.
      sqlite3_bind_text(insert, 2, name, -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(insert, 3, i * 0.25);
      sqlite3_step(insert);
      // A stepped statement has to be reset before it takes new bindings.
      sqlite3_reset(insert);
    }
    // An unfinalized statement would keep sqlite3_close from closing the database.
    sqlite3_finalize(insert);
  }
  ~call_db() { sqlite3_close(db); }
};

// Prints name and costs of a record and leaves the id in v[0] out. The values arrive as text, so
// the costs go through atof to get two decimals. The assertion leaves only this callback, not the
// test that runs it.
pdf_query_callback row_printer() {
  return [](pdf_box& box, pdf_area& rect, int columns, const char* const* v) {
    ASSERT_EQ(columns, 3);
    pdf_text_cell(box, rect, v[1], 100, pdf_align_left);
    char costs[32];
    // \xa4 is the euro sign in Latin-9, the encoding of texts handed to the document.
    std::snprintf(costs, sizeof costs, "%.2f \xa4", std::atof(v[2]));
    pdf_text_cell(box, rect, costs, 40, pdf_align_right);
  };
}

// Ignores the count and the values, as the column titles are fixed. The widths match those of
// row_printer, which puts the titles above their columns.
pdf_query_callback header_printer() {
  return [](pdf_box& box, pdf_area& rect, int, const char* const*) {
    pdf_text_cell(box, rect, "Name-Column", 100, pdf_align_left);
    pdf_text_cell(box, rect, "Costs-Column", 40, pdf_align_right);
  };
}

// 130 rows at 54 to a page make 54 + 54 + 22, so the query has to break twice and still leave room
// for the text after it.
TEST_F(PdfBoxTest, AQueryReportRunsOverThreePagesWithItsHeaderOnEach) {
  call_db calls(130);
  pdf_box& page = add_page(210, 297, {20, 10, 20, 20}, 2, 2);
  pdf_pagebox_add_furniture(page, pdf_textbox_new(*doc, "Charges page #p", 0), pdf_place_header);
  // Only a mark followed by p is replaced, so the last one stays and page 2 shows "Footer-2#".
  pdf_pagebox_add_furniture(page, pdf_textbox_new(*doc, "Footer-#p#", 1), pdf_place_footer);
  add_text(page, "Title-Line");
  // The bound 0 lets the 130 rows through, the smallest costs being 0.25. The value is passed
  // beside the statement and not written into it.
  pdf_box_add_child(
      page, pdf_query_table_new(*doc, calls.db, {"select id, name, costs from calls where costs > ? order by id", {0}},
                                row_printer(), header_printer()));
  add_text(page, "After-The-Query");
  print();
  EXPECT_EQ(pdf_doc_error(*doc), "");
  ASSERT_EQ(pages(), 3);

  const std::string all = file.text();
  for (int i = 1; i <= 130; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "row-%03d", i);
    // Exactly once: a row lost at a page break gives 0, one printed again on the next page gives
    // 2.
    EXPECT_EQ(count_of(all, key), 1u) << key;
  }
  EXPECT_EQ(count_of(all, "Müller"), 130u);
  // The costs of the last row, 130 * 0.25, with the Latin-9 euro read back as UTF-8.
  EXPECT_NE(all.find("32.50 €"), std::string::npos);
  EXPECT_EQ(count_of(all, "Name-Column"), 3u);
  // The usable height of 257 mm less header and footer (2 + 3.53 mm each)
  // and, on the first page, the title: 54 rows of 4.33 mm on every page.
  int total = 0;
  for (int p = 1; p <= 3; ++p) {
    const std::string text = page_text(p);
    EXPECT_EQ(count_of(text, "Name-Column"), 1u) << p;
    EXPECT_NE(text.find("Charges page " + std::to_string(p)), std::string::npos) << text;
    EXPECT_NE(text.find("Footer-" + std::to_string(p) + "#"), std::string::npos) << text;
    const int rows = static_cast<int>(count_of(text, "row-"));
    EXPECT_LE(rows, 54) << p;
    total += rows;
    // The last page holds just the remaining 22 rows, so only the first two have to be full.
    if (p < 3) {
      EXPECT_EQ(rows, 54) << p;
    }
  }
  EXPECT_EQ(total, 130);
  EXPECT_NE(page_text(3).find("After-The-Query"), std::string::npos);

  // Nothing runs into the bottom margin or the footer; the footer stands at
  // the bottom of the usable area, the header at its top.
  const auto words = words_of(file);
  for (const word& w : words)
    if (w.text.starts_with("row-")) {
      // 5.5 mm is the footer's share, 2 mm gap and one line of 3.53 mm, rounded down.
      EXPECT_LT(w.y1, (297 - 20 - 5.5) * mm) << w.text;
    }
  const word* footer = find_word(words, "Footer-2#", 2);
  ASSERT_NE(footer, nullptr);
  EXPECT_NEAR(footer->y1, (297 - 20) * mm, 3);
  const word* header = find_word(words, "Charges", 3);
  ASSERT_NE(header, nullptr);
  EXPECT_GE(header->y0, 20 * mm);             // the header's line is the first below the top margin
  EXPECT_LE(header->y1, 20 * mm + 10 + 2.5);  // one 10-point line and its descender
}

// One table per user, each with a header line and the user's records from
// a query that runs over several pages; the next table follows below.
TEST_F(PdfBoxTest, QueriesInsideTablesGoOnOverPagesAndTheNextTableFollows) {
  // Odd ids go to the first table and even ones to the second, 70 each. A missing or repeated id
  // therefore shows which of the two queries went wrong.
  call_db calls(140);
  pdf_box& page = add_page(210, 297, {20, 10, 20, 20});
  for (const char* user : {"First", "Second"}) {
    auto table = pdf_tablebox_new(*doc, 0, 0.5, 1);
    pdf_table_row* head = pdf_tablebox_add_row(*table, -1);
    pdf_tablebox_add_cell(*head, pdf_textbox_new(*doc, std::string("User-") + user, 0), -1, pdf_border_bottom, 0.5,
                          0.2);
    // A height of -1 leaves the row open, so it takes whatever the query inside needs, even beyond
    // the end of a page.
    pdf_table_row* records = pdf_tablebox_add_row(*table, -1);
    // Compared as std::string, because two char pointers would compare by address.
    const bool first = user == std::string("First");
    auto query = pdf_query_table_new(
        *doc, calls.db, {"select id, name, costs from calls where id % 2 = ? order by id", {first ? 1 : 0}},
        row_printer(), header_printer());
    pdf_box_set_font(*query, "Helvetica", 8);
    pdf_tablebox_add_cell(*records, std::move(query), -1, 0, 0, 0);
    pdf_box_add_child(page, std::move(table));
  }
  print();
  EXPECT_EQ(pdf_doc_error(*doc), "");
  const auto words = words_of(file);
  // Pairs compare by page first and by height second, which is the reading order: (1, 700) comes
  // before (2, 60). A missing word fails the expectation and gives (0, 0.0), so nothing is
  // dereferenced through null.
  auto place = [&](const std::string& text) {
    const word* w = find_word(words, text);
    EXPECT_NE(w, nullptr) << text;
    return w ? std::pair(w->page, w->y0) : std::pair(0, 0.0);
  };
  for (int i = 1; i <= 140; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "row-%03d", i);
    int seen = 0;
    for (const word& w : words)
      if (w.text == key) {
        ++seen;
        EXPECT_LT(w.y1, (297 - 20) * mm) << key;
      }
    EXPECT_EQ(seen, 1) << key;
  }
  EXPECT_GE(pages(), 2);
  // Every line of a page lies below the one before it, so nothing overlaps.
  EXPECT_LT(place("User-First"), place("row-001"));
  // 139 is the last odd id, so the second table starts only after the first query has ended.
  EXPECT_LT(place("row-139"), place("User-Second"));
  EXPECT_LT(place("User-Second"), place("row-002"));
  EXPECT_LT(place("row-138"), place("row-140"));
}

// Shows that a mark counts only directly before p. In "##p" the first one is followed by another
// mark and stays, the second takes the p with it, which gives "#2".
TEST_F(PdfBoxTest, PageNumbersExpandAndOtherMarksStay) {
  struct expand_case {
    const char* in;
    const char* out;
  } cases[] = {{"page #p", "page 2"}, {"#p/#p", "2/2"}, {"a#b", "a#b"}, {"end#", "end#"}, {"##p", "#2"}, {"", ""}};
  // Beginning two pages puts the document on page 2, so the result differs from a fixed 1.
  pdf_begin_page(*doc, 100, 100);
  pdf_begin_page(*doc, 100, 100);
  auto box = pdf_textbox_new(*doc, "", 0);
  safe_string out;
  for (const auto& c : cases) {
    // The same string serves for the whole list, so the call has to replace its content and not
    // append to it.
    pdf_box_expand_text(*box, c.in, out);
    EXPECT_EQ(out.view(), c.out) << c.in;
  }
}

// The page has 80 mm between its margins, 76.5 after the intro line. A table of 42 mm would fit on
// an empty page but not in the 13.5 mm left, so it moves as a whole instead of being split after a
// row.
TEST_F(PdfBoxTest, ATableThatDoesNotFitMovesWholeToTheNextPage) {
  pdf_box& page = add_page(100, 100, {10, 10, 10, 10});
  add_text(page, "Intro");
  auto make_table = [&](const std::string& name, int rows) {
    auto table = pdf_tablebox_new(*doc, 0, 0.5, 0);
    for (int r = 0; r < rows; ++r) {
      // 20 mm asked for comes to 21 mm on the page with the table's 0.5 mm spacing above and
      // below, hence 63 mm for three rows.
      pdf_table_row* row = pdf_tablebox_add_row(*table, 20);
      pdf_tablebox_add_cell(*row, pdf_textbox_new(*doc, name + "-" + std::to_string(r), 0), 30,
                            pdf_border_top | pdf_border_left | pdf_border_bottom | pdf_border_right, 0.5, 0.2);
      pdf_tablebox_add_cell(*row, pdf_textbox_new(*doc, name + "-rest-" + std::to_string(r), 0), -1, 0, 0, 0);
    }
    pdf_box_add_child(page, std::move(table));
  };
  make_table("First", 3);   // 63 mm of the 76.5 left
  make_table("Second", 2);  // 42 mm: only 13.5 mm remain
  print();
  ASSERT_EQ(pages(), 2);
  const std::string p1 = page_text(1), p2 = page_text(2);
  for (int r = 0; r < 3; ++r) EXPECT_NE(p1.find("First-" + std::to_string(r)), std::string::npos);
  for (int r = 0; r < 2; ++r) {
    EXPECT_EQ(p1.find("Second-" + std::to_string(r)), std::string::npos);
    EXPECT_NE(p2.find("Second-" + std::to_string(r)), std::string::npos);
  }
  EXPECT_EQ(pdf_doc_error(*doc), "");
}

// Unlike a table that merely lacks room, this one is longer than an empty page, so moving it would
// not help and it has to break between rows. Of 40 rows 39 fill three pages, and the last one
// stands on page 4 with the text below it.
TEST_F(PdfBoxTest, ATableLongerThanAPageGoesOnRowByRow) {
  pdf_box& page = add_page(100, 100, {10, 10, 10, 10});
  auto table = pdf_tablebox_new(*doc, 0, 1, 0);
  for (int r = 0; r < 40; ++r) {
    pdf_table_row* row = pdf_tablebox_add_row(*table, -1);
    pdf_tablebox_add_cell(*row, pdf_textbox_new(*doc, "Cell-" + std::to_string(r), 0), -1, pdf_border_bottom, 0.5, 0.1);
  }
  pdf_box_add_child(page, std::move(table));
  add_text(page, "Below-The-Table");
  print();
  EXPECT_EQ(pdf_doc_error(*doc), "");
  EXPECT_EQ(pages(), 4);  // rows of 6.03 mm, 13 to the 80 mm of a page
  const auto words = words_of(file);
  for (int r = 0; r < 40; ++r) {
    int seen = 0;
    for (const word& w : words)
      if (w.text == "Cell-" + std::to_string(r)) {
        ++seen;
        EXPECT_LT(w.y1, 90 * mm) << w.text;  // above the bottom margin
        EXPECT_GT(w.y0, 10 * mm) << w.text;
      }
    EXPECT_EQ(seen, 1) << r;
  }
  const word* below = find_word(words, "Below-The-Table");
  ASSERT_NE(below, nullptr);
  EXPECT_EQ(below->page, 4);
}

// Between the margins lie 170 mm from x = 30. The fixed cells take 50 and 40 of them, so the open
// one runs from 120 to 200 mm, and its text, aligned right, ends at the right margin.
TEST_F(PdfBoxTest, CellsOfOpenWidthTakeTheRestOfTheRow) {
  pdf_box& page = add_page(210, 297, {30, 10, 20, 20});
  auto table = pdf_tablebox_new(*doc, 0, 0, 0);
  pdf_table_row* row = pdf_tablebox_add_row(*table, -1);
  pdf_tablebox_add_cell(*row, pdf_textbox_new(*doc, "Fixed", 0), 50, pdf_border_right, 0, 0.3);
  pdf_tablebox_add_cell(*row, pdf_textbox_new(*doc, "Next", 0), 40, 0, 0, 0);
  pdf_tablebox_add_cell(*row, pdf_textbox_new(*doc, "Rest", 1), -1, pdf_border_left, 0, 0.3);
  pdf_box_add_child(page, std::move(table));
  print();
  const auto words = words_of(file);
  const word* fixed = find_word(words, "Fixed");
  const word* next = find_word(words, "Next");
  const word* rest = find_word(words, "Rest");
  ASSERT_TRUE(fixed && next && rest);
  EXPECT_NEAR(fixed->x0, 30 * mm, 1.5);         // the area's left margin
  EXPECT_NEAR(next->x0, 80 * mm, 1.5);          // touching the first cell
  EXPECT_NEAR(rest->x1, (210 - 10) * mm, 1.5);  // up to the right edge
  // The borders: the first cell's right one and the last cell's left one.
  const std::string out = pdf_output(*doc).str();
  // A vertical line repeats its x after the start point. 226.77 is 80 mm, where the first cell
  // ends; 785.20 is 277 mm, the top of the area counted from the bottom of the page as PDF does.
  EXPECT_NE(out.find("226.77 785.20 m\n226.77 "), std::string::npos);
  // 340.16 is 120 mm, where the two fixed cells end.
  EXPECT_NE(out.find("340.16 785.20 m\n340.16 "), std::string::npos);
}

// A new page does not help a box that is too high for an empty one, so the layout has to give up
// with an error instead of beginning pages without end. On this page of 20 mm only 10 mm are
// usable, while the 72-point text needs 25.4.
TEST_F(PdfBoxTest, ABoxThatCanNeverBePlacedEndsThePrintWithAnError) {
  struct never_case {
    const char* what;
    // A function and not a finished box, because a box belongs to a document and each case gets a
    // new one.
    std::function<std::unique_ptr<pdf_box>(pdf_doc&, sqlite3*)> make;
  } cases[] = {
      {"text higher than the page",
       [](pdf_doc& d, sqlite3*) {
         auto b = pdf_textbox_new(d, "Huge", 0);
         pdf_box_set_font(*b, "Helvetica", 72);
         return b;
       }},
      {"table with a minimum height above the page",
       [](pdf_doc& d, sqlite3*) {
         auto t = pdf_tablebox_new(d, 500, 0, 0);
         pdf_tablebox_add_cell(*pdf_tablebox_add_row(*t, -1), pdf_textbox_new(d, "x", 0), -1, 0, 0, 0);
         return t;
       }},
      {"query rows higher than the page",
       [](pdf_doc& d, sqlite3* db) {
         return pdf_query_table_new(d, db, "select id, name, costs from calls", row_printer(), header_printer());
       }},
  };
  call_db calls(3);
  for (const auto& c : cases) {
    // A fresh document per case keeps the error text and the page count of one case out of the
    // next.
    SetUp();
    pdf_box& page = add_page(60, 20, {5, 5, 5, 5});
    add_text(page, "Before");
    pdf_box_add_child(page, c.make(*doc, calls.db));
    add_text(page, "Never-Reached");
    testing::pdf_file out;
    pdf_area area{0, 0, 0, 0}, used;
    pdf_box_layout(*stack, area, used);
    pdf_finish(*doc);
    out.write(*doc);
    EXPECT_TRUE(out.check()) << c.what;
    EXPECT_NE(pdf_doc_error(*doc).find("fit"), std::string::npos) << c.what << ": " << pdf_doc_error(*doc);
    // A small bound is enough to tell an orderly end from a loop that goes on beginning pages.
    EXPECT_LE(doc->page_count, 3) << c.what;
    EXPECT_EQ(out.text().find("Never-Reached"), std::string::npos) << c.what;
    TearDown();
  }
  // A box straight in the stack, outside any page, is not laid out for ever.
  SetUp();
  add_text(*stack, "Nowhere");
  pdf_area area{0, 0, 0, 0}, used;
  pdf_box_layout(*stack, area, used);
  EXPECT_NE(pdf_doc_error(*doc).find("does not fit"), std::string::npos) << pdf_doc_error(*doc);
}

// The statement fails only when the layout runs it, not when the box is made, so capturing the
// error output just around print() is enough. The message appears in three places: on stderr, at
// the box, and at the document with "query: " before it.
TEST_F(PdfBoxTest, AQueryErrorReachesTheCallerAndTheReportGoesOn) {
  call_db calls(2);
  pdf_box& page = add_page(210, 297, {20, 10, 20, 20});
  // The page owns the box; the pointer stays good for asking the error after printing.
  pdf_box* query = pdf_box_add_child(
      page, pdf_query_table_new(*doc, calls.db, "select id from missing_table", row_printer(), header_printer()));
  add_text(page, "Next-Box");
  ::testing::internal::CaptureStderr();
  print();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("OHOH: no such table: missing_table\n"), std::string::npos) << err;
  EXPECT_EQ(pdf_query_error(*query), "no such table: missing_table");
  EXPECT_EQ(pdf_doc_error(*doc), "query: no such table: missing_table");
  EXPECT_NE(file.text().find("Next-Box"), std::string::npos);
}

// The two added names differ only where a LIKE pattern has its wildcard, so just the first may
// match. Spliced into the statement, the value with the quotes would make the condition true for
// all five rows; bound, it equals no name. A null finds nothing either, since a comparison with
// NULL is never true in SQL.
TEST_F(PdfBoxTest, QueryValuesAreBoundNotSpliced) {
  call_db calls(3);
  sqlite3_exec(calls.db,
               "insert into calls values (10, 'O''Brien 100% \xe2\x82\xac_x', 1); "
               "insert into calls values (11, 'O''Brien 100X \xe2\x82\xac_x', 2)",
               nullptr, nullptr, nullptr);
  struct bound_case {
    // Given in Latin-9 and compared with UTF-8 names, so the first case succeeds only if the value
    // is converted before it is bound and the name converted back.
    db_args values;
    std::vector<std::string> names;
  } cases[] = {
      {{"O'Brien 100% \xa4_x"}, {"O'Brien 100% \xa4_x"}},
      {{"x' or '1'='1"}, {}},
      {{nullptr}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> seen;
    auto box = pdf_query_table_new(
        *doc, calls.db, {"select id, name, costs from calls where name = ?", c.values},
        [&](pdf_box&, pdf_area&, int, const char* const* v) { seen.push_back(v[1]); }, nullptr);
    // The box is laid out by itself, without a page box that would begin a page, so the test opens
    // one.
    pdf_begin_page(*doc, 210, 297);
    pdf_area area{0, 0, 210, 297}, used;
    pdf_box_layout(*box, area, used);
    pdf_end_page(*doc);
    EXPECT_EQ(pdf_query_error(*box), "");
    EXPECT_EQ(seen, c.names);
  }
  // More values than placeholders is an error, not a silent query.
  auto box = pdf_query_table_new(*doc, calls.db, {"select id from calls", {1}}, nullptr, nullptr);
  pdf_area area{0, 0, 210, 297}, used;
  ::testing::internal::CaptureStderr();
  pdf_box_layout(*box, area, used);
  ::testing::internal::GetCapturedStderr();
  // The statement has no placeholder for the value 1, so the query has to report an error.
  EXPECT_NE(pdf_query_error(*box), "");
}

}  // namespace
}  // namespace nv
