// The call-charge print read back with pdftotext and checked with qpdf.
#include "server/webapps/bill/bill_print.h"

#include <filesystem>

#include "server/core/charset.h"
#include "server/core/lang_file.h"
#include "server/core/settings.h"
#include "server/db/tests/bill_test_support.h"
#include "server/webui/pdf_box.h"
#include "server/webui/tests/pdf_peers.h"

using namespace nv;
using nv::testing::BillDbTest;

namespace {

// Gives each test a fresh store with four records and print(), which takes a request all the way
// to a PDF and back to text.
class BillPrint : public BillDbTest {
 protected:
  void SetUp() override {
    BillDbTest::SetUp();
    pdf_set_afm_folder(NV_AFM_DIR);
    ASSERT_NE(open(), nullptr);
    // The rows differ where the print does: user 21 has an outgoing and an incoming call to be
    // summed, user 22 a single one, and the last record has no user at all. Only the first has a
    // line name.
    ASSERT_EQ(
        cli("INSERT INTO stdbill (id, \"time\", number, carrier, \"user\", line, duration, costs, ucosts, incoming) "
            "VALUES (1, '2006-01-10 23:59:30', '0301234', '', 21, '555', 3725, 12.3, 1.25, 0),"
            "(2, '2006-01-11 08:00:00', '0309999', '', 21, '', 60, 1.7, 0.75, 1),"
            "(3, '2006-01-12 08:00:00', '0305555', '', 22, '', 30, 0.25, 0, 1),"
            "(4, '2006-01-13 08:00:00', '0307777', '', NULL, '', 10, 4, 0, 0);"),
        "");
  }
  // Builds the PDF, checks it with qpdf and returns its text. Without a condition every record is
  // printed; without texts the English ones are used. Failures are noted with EXPECT, so the text
  // still comes back for the caller's own checks.
  std::string print(bool charges, std::optional<db_sql> condition = std::nullopt, const loc_table* texts = nullptr) {
    bill_print_request r;
    r.db = db;
    r.condition = std::move(condition);
    r.charges = charges;
    r.selection = bill_print_selection(charges);
    r.user_names = bill_print_user_names(db, r.table, local);
    r.owner = "boss";
    r.currency = "EUR";
    if (!texts) texts = &english();
    // The function keeps only the pointer, so the table must live until the PDF is built:
    // english() is static, and a caller's own table outlasts the call.
    r.text = [texts](std::string_view key) { return std::string(loc_text(texts, std::string(key).c_str())); };
    auto doc = pdf_doc_new(nullptr);
    pdf_set_unit(*doc, pdf_unit_mm);
    EXPECT_TRUE(bill_print_pdf(r, *doc));
    pdf_finish(*doc);
    EXPECT_EQ(pdf_doc_error(*doc), "");
    // Each print writes to the same file object, so a test that reads it afterwards sees the last
    // print.
    file.write(*doc);
    std::string report;
    EXPECT_TRUE(file.check(&report)) << report;
    return file.text();
  }
  // The texts of the server's language files, written by the build.
  static bool load_texts(loc_table& texts, const char* language) {
    // The language files lie beside the font folder: with "out/afm" as that folder, "en" gives
    // "out/bill_en.lng".
    return texts.load_file(
        (std::filesystem::path(NV_AFM_DIR).parent_path() / (std::string("bill_") + language + ".lng")).string());
  }
  // The table is loaded once for the process, but the result is checked on each call, so every
  // test that uses it reports a failed load.
  static const loc_table& english() {
    static loc_table texts;
    static const bool loaded = load_texts(texts, "en");
    EXPECT_TRUE(loaded);
    return texts;
  }
  nv::testing::pdf_file file;
};

// User 21's sums follow from the first two rows: costs 12.30 + 1.70 = 14.00, user charges 1.25 +
// 0.75 = 2.00, and 3725 + 60 = 3785 seconds, which is 01:03:05.
TEST_F(BillPrint, SumsPerUserMatchTheDatabase) {
  const std::string text = print(true);
  EXPECT_EQ(cli("SELECT printf('%.2f', sum(costs)) FROM stdbill WHERE \"user\"=21"), "14.00");
  EXPECT_NE(text.find("Sum: 14.00 EUR"), std::string::npos) << text;
  EXPECT_NE(text.find("Sum (user charges): 2.00 EUR"), std::string::npos);
  EXPECT_NE(text.find("Duration: 01:03:05"), std::string::npos);
  EXPECT_NE(text.find("Sum: 0.25 EUR"), std::string::npos);
  // The record without a user is printed too.
  EXPECT_NE(text.find("Sum: 4.00 EUR"), std::string::npos);
  EXPECT_NE(text.find("0307777"), std::string::npos);
  EXPECT_NE(text.find("10.01.2006 23:59:30"), std::string::npos);
  EXPECT_NE(text.find("12.30"), std::string::npos);
  EXPECT_NE(text.find(" in\n"), std::string::npos) << text;
  // The search heeds case, so "User charges" and "Sum (user charges)" do not count. The three are
  // the groups of 21, 22 and the record without a user.
  EXPECT_EQ(nv::testing::count_of(text, "Charges"), 3u);  // one header line per user
  // Restricted by a condition.
  const std::string one = print(true, db_sql("\"user\" = ?", {22}));
  // User 22 owns only 0305555, while 0301234 belongs to 21.
  EXPECT_EQ(one.find("0301234"), std::string::npos);
  EXPECT_NE(one.find("0305555"), std::string::npos);
}

TEST_F(BillPrint, NoChargesNoChargeColumnsAndNoColumnsChosen) {
  // Without charges the sums go as well as the two columns, but the duration stays.
  const std::string text = print(false);
  EXPECT_EQ(text.find("Charges"), std::string::npos);
  EXPECT_EQ(text.find("User charges"), std::string::npos);
  EXPECT_EQ(text.find("Sum"), std::string::npos);
  EXPECT_NE(text.find("Duration"), std::string::npos);
  EXPECT_NE(text.find("0301234"), std::string::npos);

  // Switches every column off before print() makes its selection. Charges are asked for here, so
  // the missing sums come from the columns and not from the rights; the title must still be
  // printed.
  for (const bill_print_column& c : bill_print_columns()) settings_set(std::string("bill:bill_print_") + c.key, "0");
  const std::string none = print(true);
  EXPECT_EQ(none.find("Sum"), std::string::npos);
  EXPECT_EQ(none.find("Duration"), std::string::npos);
  EXPECT_EQ(none.find("0301234"), std::string::npos);
  EXPECT_NE(none.find("Call charges"), std::string::npos);
}

// The headings in English and German and values longer than their columns
// (a line name, a carrier): no two texts of one line overlap, as pdftotext
// sees them; the long values are cut at their column's edge.
TEST_F(BillPrint, NoTwoTextsOfALineOverlap) {
  ASSERT_EQ(
      cli("UPDATE stdbill SET line = 'Linewithaverylongname', carrier = 'Carrierwithaverylongname' WHERE id = 1;"), "");
  for (const char* language : {"en", "de"}) {
    SCOPED_TRACE(language);
    loc_table texts;
    ASSERT_TRUE(load_texts(texts, language));
    // Only the file is wanted here. Charges are on so that all the headings checked below have
    // their columns.
    print(true, std::nullopt, &texts);
    const std::vector<nv::testing::word> words = nv::testing::words_of(file);
    // A print with hardly any words would pass the overlap check without showing anything.
    ASSERT_GT(words.size(), 20u);
    EXPECT_EQ(nv::testing::overlapping_words(words), std::vector<std::string>{});
    // Every heading is whole.
    for (const char* key : {"dbf_time", "dbf_number", "dbf_carrier", "dbf_project_id", "dbf_line", "dbf_duration",
                            "dbf_costs", "dbf_ucosts", "dbf_incoming"}) {
      // pdftotext writes UTF-8.
      const std::string heading = latin9_to_utf8(loc_text(&texts, key));
      // pdftotext splits a heading at its blanks, so its first word is looked for: "User" for
      // "User charges". A heading without a blank is taken whole, as find then gives npos.
      const std::string first = heading.substr(0, heading.find(' '));
      bool found = false;
      for (const auto& w : words) found = found || w.text == first;
      EXPECT_TRUE(found) << heading;
    }
    // The long values are cut inside their columns.
    std::string seen;
    // Collects the pieces left of both long values. The full line name must be missing, yet its
    // start "Linew" must be there, so a value dropped altogether fails too.
    for (const auto& w : words)
      if (w.text.starts_with("Line") || w.text.starts_with("Carrier")) seen += w.text + " ";
    EXPECT_EQ(seen.find("Linewithaverylongname"), std::string::npos) << seen;
    EXPECT_NE(seen.find("Linew"), std::string::npos) << seen;
  }
}

}  // namespace
