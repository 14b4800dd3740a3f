// The call-charge print read back with pdftotext and checked with qpdf.
#include "server/webapps/bill/bill_print.h"

#include "server/core/settings.h"
#include "server/db/tests/bill_test_support.h"
#include "server/webui/pdf_box.h"
#include "server/webui/tests/pdf_peers.h"

using namespace nv;
using nv::testing::BillDbTest;

namespace {

class BillPrint : public BillDbTest {
 protected:
  void SetUp() override {
    BillDbTest::SetUp();
    pdf_set_afm_folder(NV_AFM_DIR);
    ASSERT_NE(open(), nullptr);
    ASSERT_EQ(cli("INSERT INTO stdbill (id, \"time\", number, carrier, \"user\", line, duration, costs, ucosts, incoming) "
                  "VALUES (1, '2006-01-10 23:59:30', '0301234', '', 21, '555', 3725, 12.3, 1.25, 0),"
                  "(2, '2006-01-11 08:00:00', '0309999', '', 21, '', 60, 1.7, 0.75, 1),"
                  "(3, '2006-01-12 08:00:00', '0305555', '', 22, '', 30, 0.25, 0, 1),"
                  "(4, '2006-01-13 08:00:00', '0307777', '', NULL, '', 10, 4, 0, 0);"),
              "");
  }
  std::string print(bool charges, std::optional<db_sql> condition = std::nullopt) {
    bill_print_request r;
    r.db = db;
    r.condition = std::move(condition);
    r.charges = charges;
    r.selection = bill_print_selection(charges);
    r.pool = local;
    r.owner = "boss";
    r.currency = "EUR";
    r.text = [](std::string_view key) { return std::string(key); };
    auto doc = pdf_doc_new(nullptr);
    pdf_set_unit(*doc, pdf_unit_mm);
    EXPECT_TRUE(bill_print_pdf(r, *doc));
    pdf_finish(*doc);
    EXPECT_EQ(pdf_doc_error(*doc), "");
    file.write(*doc);
    std::string report;
    EXPECT_TRUE(file.check(&report)) << report;
    return file.text();
  }
  nv::testing::pdf_file file;
};

TEST_F(BillPrint, SumsPerUserMatchTheDatabase) {
  const std::string text = print(true);
  EXPECT_EQ(cli("SELECT printf('%.2f', sum(costs)) FROM stdbill WHERE \"user\"=21"), "14.00");
  EXPECT_NE(text.find("text_sum: 14.00 EUR"), std::string::npos) << text;
  EXPECT_NE(text.find("text_sum_b: 2.00 EUR"), std::string::npos);
  EXPECT_NE(text.find("text_sum_t: 01:03:05"), std::string::npos);
  EXPECT_NE(text.find("text_sum: 0.25 EUR"), std::string::npos);
  // The record without a user is printed too.
  EXPECT_NE(text.find("text_sum: 4.00 EUR"), std::string::npos);
  EXPECT_NE(text.find("0307777"), std::string::npos);
  EXPECT_NE(text.find("10.01.2006 23:59:30"), std::string::npos);
  EXPECT_NE(text.find("12.30"), std::string::npos);
  EXPECT_NE(text.find("text_inout_in_s"), std::string::npos);
  EXPECT_EQ(nv::testing::count_of(text, "dbf_costs"), 3u);  // one header line per user
  // Restricted by a condition.
  const std::string one = print(true, db_sql("\"user\" = ?", {22}));
  EXPECT_EQ(one.find("0301234"), std::string::npos);
  EXPECT_NE(one.find("0305555"), std::string::npos);
}

TEST_F(BillPrint, NoChargesNoChargeColumnsAndNoColumnsChosen) {
  const std::string text = print(false);
  EXPECT_EQ(text.find("dbf_costs"), std::string::npos);
  EXPECT_EQ(text.find("dbf_ucosts"), std::string::npos);
  EXPECT_EQ(text.find("text_sum"), std::string::npos);
  EXPECT_NE(text.find("dbf_duration"), std::string::npos);
  EXPECT_NE(text.find("0301234"), std::string::npos);

  for (const bill_print_column& c : bill_print_columns()) settings_set(std::string("bill:bill_print_") + c.key, "0");
  const std::string none = print(true);
  EXPECT_EQ(none.find("text_sum"), std::string::npos);
  EXPECT_EQ(none.find("dbf_"), std::string::npos);
  EXPECT_EQ(none.find("0301234"), std::string::npos);
  EXPECT_NE(none.find("text_page_print"), std::string::npos);
}

}  // namespace
