// The PDF print of the call-charge records: the filtered records of a call
// table grouped by user, with the columns chosen in the settings
// ("bill:bill_print_" + column key, shared by all users).
#pragma once

#include <sqlite3.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/core/db_view.h"
#include "server/db/contact_db.h"
#include "server/webui/pdf_doc.h"

struct cfg_pool;

namespace nv {

struct bill_print_column {
  const char* key;  // the column's title text key
  double width;
  bool charges;   // shown only when the PBX family supports charges
  int alignment;  // 0 left, 1 right
};
// The print columns in print order.
const std::vector<bill_print_column>& bill_print_columns();
// The columns shown for the family (the charge columns only with charges).
std::vector<bill_print_column> bill_print_shown_columns(bool charges);
// "#key#" of every shown column whose setting is "1" (default "1").
std::string bill_print_selection(bool charges);

// What a print needs, owned by the request so that it can be laid out on a
// worker thread: the connection it reads (a worker's own), the names of the
// users and the texts copied on the kernel thread.
struct bill_print_request {
  sqlite3* db = nullptr;
  std::string table = "stdbill";
  std::optional<db_sql> condition;  // the user's filters
  std::string selection;            // bill_print_selection
  bool charges = true;
  std::map<std::string, std::string> user_names;  // bill_print_user_names
  std::string owner;                              // whose carrier and project names
  std::string currency;
  std::function<std::string(std::string_view key)> text;  // the language table's texts
  contact_namer name_of;                                  // null: contact_name_by_number
};
// The shown name (extension text with its number) of every user value of
// the table, read on the kernel thread: the pool's extension texts.
std::map<std::string, std::string> bill_print_user_names(sqlite3* db, std::string_view table, const cfg_pool* pool);
// The text keys the print shows.
const std::vector<std::string>& bill_print_text_keys();
// Lays the print out into the document (A4, one table per user); false
// when the table is not a call table or the users could not be read.
bool bill_print_pdf(const bill_print_request& request, pdf_doc& doc);

}  // namespace nv
