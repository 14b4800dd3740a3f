#include "server/db/contact_db.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/sfl/sfl_console.h"
#include "server/core/charset.h"
#include "server/core/server_state.h"
#include "server/core/settings.h"
#include "server/core/text_log.h"
#include "server/core/users.h"
#include "server/db/db_meta.h"
#include "server/pbxlink/cfg_pool.h"
#include "server/pbxmodel/pbx_numbers.h"

namespace nv {

namespace {

// ---- schema -------------------------------------------------------------------

// The base schema: version 4 as it was created, before the later steps.
const char* const base_schema =
    R"(CREATE TABLE contact (id INTEGER PRIMARY KEY, name TEXT, firstname TEXT, middlename TEXT, title TEXT, company TEXT, "position" TEXT, lng_id INTEGER, greeting_id INTEGER, birthday DATE, owner TEXT, permissions INTEGER, pb_id INTEGER);
CREATE INDEX contact_namefirstname ON contact (name, firstname);
CREATE INDEX contact_name ON contact (name);
CREATE INDEX contact_firstname ON contact (firstname);
CREATE INDEX contact_company ON contact (company);
CREATE TABLE communication (comm_id INTEGER PRIMARY KEY, id INTEGER, number TEXT, realnumber TEXT, description TEXT, type_id INTEGER, kind_id INTEGER, standard INTEGER, powerdial INTEGER, pb_index INTEGER, pb_name TEXT, rings INTEGER);
CREATE INDEX communication_realnumber ON communication (realnumber);
CREATE INDEX communication_ov ON communication (id, standard);
CREATE INDEX communication_pb ON communication (pb_index);
CREATE TABLE commkind (kind_id INTEGER, lng_id INTEGER, kind TEXT, description TEXT, PRIMARY KEY (kind_id, lng_id));
CREATE TABLE commtype (type_id INTEGER, lng_id INTEGER, "type" TEXT, description TEXT, PRIMARY KEY (type_id, lng_id));
CREATE TABLE greeting (greeting_id INTEGER, greeting TEXT, lng_id INTEGER, PRIMARY KEY (greeting_id, lng_id));
CREATE TABLE language (lng_id INTEGER PRIMARY KEY, name TEXT);
CREATE TABLE address (addr_id INTEGER PRIMARY KEY, id INTEGER, kind_id INTEGER, street TEXT, zip TEXT, city TEXT, country TEXT, province TEXT, description TEXT);
CREATE TABLE addrkind (kind_id INTEGER, lng_id INTEGER, description TEXT, PRIMARY KEY (kind_id, lng_id));
CREATE TABLE note (note_id INTEGER PRIMARY KEY, owner TEXT, id INTEGER, title TEXT, note TEXT, "date" DATE);
CREATE TABLE reminder (reminder_id INTEGER PRIMARY KEY, created_by TEXT, "user" TEXT, id INTEGER, number TEXT, due_on TIMESTAMP, created_on TIMESTAMP, comment TEXT);
CREATE TABLE meta ("key" TEXT, "value" TEXT);
INSERT INTO meta ("key", "value") VALUES ('version', '4');
INSERT INTO meta ("key", "value") VALUES ('sync_ts', '0');
)";

const char* const caller_list_schema =
    R"(CREATE TABLE callerlist (entry_id INTEGER, "time" TIMESTAMP, source INTEGER, pbx_user INTEGER, number TEXT, incoming INTEGER, internal INTEGER, line TEXT, id INTEGER, comm_id INTEGER, state INTEGER, mark INTEGER, duration INTEGER, winner INTEGER);
CREATE INDEX callerlist_time ON callerlist (pbx_user, "time");
CREATE TRIGGER callerlist_insert AFTER INSERT ON callerlist BEGIN UPDATE callerlist SET entry_id = (SELECT v FROM ainc_get) WHERE rowid = new.rowid; UPDATE ainc SET x = '-'; END;
)";

const char* const counter_schema = R"(CREATE TABLE ainc (v INTEGER PRIMARY KEY, x);
INSERT INTO ainc (x) VALUES ('-');
CREATE TRIGGER ainc_up AFTER UPDATE OF x ON ainc BEGIN UPDATE ainc SET v = (SELECT max(v) FROM ainc) + 1; END;
CREATE VIEW ainc_get AS SELECT v FROM ainc;
)";

// Vocabulary rows, texts in Latin-9 (the view layer stores them as UTF-8).
struct vocabulary_row {
  int id;
  const char* name;
  const char* texts[4];
};
const vocabulary_row comm_types[] = {{0, "fon", {"Telefon", "Phone", "Telefono", "Telefon"}},
                                     {1, "mobile", {"Mobil", "Mobile", "Cellulare", "Mobil"}},
                                     {2, "email", {"E-Mail", "E-Mail", "E-Mail", "E-Mail"}},
                                     {3, "web", {"Web", "Web", "Web", "Web"}},
                                     {4, "fax", {"Fax", "Fax", "Fax", "Fax"}},
                                     {5, "info", {"Info", "Info", "Info", "Info"}}};
const vocabulary_row comm_kinds[] = {{0, "private", {"privat", "private", "privato", "privat"}},
                                     {1,
                                      "business",
                                      {"gesch\xE4"
                                       "ftlich",
                                       "business", "ufficio", "arbejde"}}};
const vocabulary_row addr_kinds[] = {{0,
                                      nullptr,
                                      {"gesch\xE4"
                                       "ftlich",
                                       "business", "ufficio", "arbejde"}},
                                     {1, nullptr, {"privat", "private", "privato", "privat"}}};
struct greeting_row {
  int id;
  const char* text;
  int language;
};
const greeting_row greetings[] = {{0, "Sehr geehrter Herr", 0},
                                  {0, "Dear Mr.", 1},
                                  {0, "Egr. Sig.", 2},
                                  {1, "Sehr geehrte Frau", 0},
                                  {1, "Dear Mrs.", 1},
                                  {1, "Egr. Sig.ra", 2},
                                  {2, "Hallo", 0},
                                  {2, "Hello", 1},
                                  {2, "Goddag", 3}};
const char* const languages[] = {"Deutsch", "English", "Italiano", "Dansk"};

// The commtype rows of types first..last in the four languages.
db_sql comm_type_rows(int first, int last) {
  db_sql out;
  for (const auto& row : comm_types) {
    if (row.id < first || row.id > last) continue;
    for (int lng = 0; lng < 4; ++lng)
      out.add("INSERT INTO commtype (type_id, lng_id, \"type\", description) VALUES (?,?,?,?);\n",
              {row.id, lng, row.name, row.texts[lng]});
  }
  return out;
}

db_sql base_vocabulary() {
  db_sql out = comm_type_rows(0, 2);
  for (const auto& row : comm_kinds)
    for (int lng = 0; lng < 4; ++lng)
      out.add("INSERT INTO commkind (kind_id, lng_id, kind, description) VALUES (?,?,?,?);\n",
              {row.id, lng, row.name, row.texts[lng]});
  for (const auto& row : addr_kinds)
    for (int lng = 0; lng < 4; ++lng)
      out.add("INSERT INTO addrkind (kind_id, lng_id, description) VALUES (?,?,?);\n", {row.id, lng, row.texts[lng]});
  for (const auto& g : greetings)
    out.add("INSERT INTO greeting (greeting_id, greeting, lng_id) VALUES (?,?,?);\n", {g.id, g.text, g.language});
  for (int lng = 0; lng < 4; ++lng)
    out.add("INSERT INTO language (lng_id, name) VALUES (?,?);\n", {lng, languages[lng]});
  return out;
}

// The search form of the contact names: contact_fold holds each contact's
// name, first name, company and "first name name" case-folded
// (search_fold: search_form_fold, the fold of every search), each indexed for equality and
// "begins with"; contact_trigram, an FTS5 trigram index over its cn and
// company, finds "contains" for texts of three characters or more.
// Triggers on contact keep both in step in the writer's transaction. They
// use SQLite's own functions only, so that every writer of the file (the
// sqlite3 tool too) can write contacts: a row they write holds the texts
// as they are, marked stale. On the connections of the server a trigger of
// the connection's own (fold_stale_rows_trigger) folds the row as soon as
// it is written; the rows another writer left stale are folded at the next
// open (fold_search_form) and, while the server runs, soon after they
// appear (contact_fold_stale_rows, the agent "contact_fold"); until then
// they are searched with the fold applied to each of them.
const char* const search_form_tables =
    "CREATE TABLE contact_fold (id INTEGER PRIMARY KEY, name TEXT, firstname TEXT, company TEXT, cn TEXT, "
    "stale INTEGER);\n"
    "CREATE INDEX contact_fold_name ON contact_fold (name);\n"
    "CREATE INDEX contact_fold_firstname ON contact_fold (firstname);\n"
    "CREATE INDEX contact_fold_company ON contact_fold (company);\n"
    "CREATE INDEX contact_fold_cn ON contact_fold (cn);\n"
    "CREATE INDEX contact_fold_stale ON contact_fold (id) WHERE stale = 1;\n"
    "CREATE VIRTUAL TABLE contact_trigram USING fts5(cn, company, content='contact_fold', content_rowid='id', "
    "tokenize='trigram case_sensitive 1');\n";

db_sql search_form_schema() {
  const auto forget = [](const char* id) {
    return std::string(
               "INSERT INTO contact_trigram (contact_trigram, rowid, cn, company) SELECT 'delete', id, cn, "
               "company FROM contact_fold WHERE id = ") +
           id + "; DELETE FROM contact_fold WHERE id = " + id + ";";
  };
  const std::string take_new =
      forget("new.id") +
      " INSERT INTO contact_fold (id, name, firstname, company, cn, stale) VALUES (new.id, ifnull(new.name, ''), "
      "ifnull(new.firstname, ''), ifnull(new.company, ''), trim(ifnull(new.firstname, '') || ' ' || "
      "ifnull(new.name, '')), 1); INSERT INTO contact_trigram (rowid, cn, company) SELECT id, cn, company FROM "
      "contact_fold WHERE id = new.id;";
  return db_sql(std::string(search_form_tables) +
                "INSERT INTO contact_fold (id, name, firstname, company, cn) SELECT id, search_fold(ifnull(name, '')), "
                "search_fold(ifnull(firstname, '')), search_fold(ifnull(company, '')), "
                "search_fold(trim(ifnull(firstname, '') || ' ' || ifnull(name, ''))) FROM contact;\n"
                "INSERT INTO contact_trigram (contact_trigram) VALUES ('rebuild');\n"
                "CREATE TRIGGER contact_fold_insert AFTER INSERT ON contact BEGIN " +
                take_new +
                " END;\n"
                "CREATE TRIGGER contact_fold_update AFTER UPDATE OF id, name, firstname, company ON contact BEGIN " +
                forget("old.id") + " " + take_new +
                " END;\n"
                "CREATE TRIGGER contact_fold_delete AFTER DELETE ON contact BEGIN " +
                forget("old.id") + " END;\n");
}

// Drops the search form of an older file, made again by search_form_schema:
// that of versions 12 and 13 folded Latin-9 letters only, that of version 14
// every script's letter case, without the normal form and with the accents.
const char* const search_form_drop =
    "DROP TRIGGER contact_fold_insert;\nDROP TRIGGER contact_fold_update;\nDROP TRIGGER contact_fold_delete;\n"
    "DROP TABLE contact_trigram;\nDROP TABLE contact_fold;\n";

// The connection's own trigger that folds a row of the search form as it
// is written (every writer's triggers write it stale).
const char* const fold_stale_rows_trigger =
    "CREATE TEMP TRIGGER IF NOT EXISTS contact_fold_now AFTER INSERT ON main.contact_fold WHEN new.stale = 1 BEGIN "
    "UPDATE contact_fold SET name = search_fold(name), firstname = search_fold(firstname), company = "
    "search_fold(company), cn = search_fold(cn), stale = NULL WHERE id = new.id; END";

struct upgrade_step {
  int below;  // runs when the version is below this
  int reaches;
  db_sql (*batch)(int version);
};

const upgrade_step upgrade_steps[] = {
    {1, 4, [](int) { return db_sql(base_schema).append(base_vocabulary()); }},
    {2, 4, [](int) { return comm_type_rows(3, 4); }},
    {3, 4, [](int) { return comm_type_rows(5, 5); }},
    {8, 8,
     [](int) {
       return db_sql("CREATE INDEX address_id ON address (id);\nCREATE INDEX comunication_id ON communication (id);\n");
     }},
    {10, 10,
     [](int version) {
       // An older caller-list table is discarded, not converted.
       db_sql out(counter_schema);
       if (version >= 3) out.add("DROP TABLE IF EXISTS callerlist;\n");
       return out.add(caller_list_schema);
     }},
    {11, 11,
     [](int) {
       return db_sql(
           "UPDATE communication SET standard = 0 WHERE standard IS NULL OR standard = '';\n"
           "UPDATE communication SET powerdial = 0 WHERE powerdial IS NULL OR powerdial = '';\n");
     }},
    {12, 12,
     [](int) {
       // Look-ups by an e-mail address or a number as typed compare number.
       return search_form_schema()
           .add("CREATE INDEX communication_number ON communication (number);\n")
           .add("UPDATE meta SET \"value\" = ? WHERE \"key\" = 'version';\n", {std::to_string(contact_db_version)});
     }},
    {13, 13,
     [](int) {
       // E-mail addresses compare ignoring case (the directory's mail
       // equality): an index in that order keeps such a look-up from
       // reading every number.
       return db_sql("CREATE INDEX communication_number_nocase ON communication (number COLLATE NOCASE);\n")
           .add("UPDATE meta SET \"value\" = ? WHERE \"key\" = 'version';\n", {std::to_string(contact_db_version)});
     }},
    {14, 14,
     [](int version) {
       // The search form folds every script: the Latin-9 form of a file
       // from version 12 on is made again (the step to 12 made the new one).
       db_sql out;
       if (version >= 12) out = db_sql(search_form_drop).append(search_form_schema());
       // Account names that SOAP and /rpc stored as Latin-9 bytes become the
       // UTF-8 the file holds, so that their owners find those rows again.
       out.add(
           "UPDATE contact SET owner = account_utf8(owner) WHERE owner IS NOT account_utf8(owner);\n"
           "UPDATE note SET owner = account_utf8(owner) WHERE owner IS NOT account_utf8(owner);\n"
           "UPDATE reminder SET created_by = account_utf8(created_by), \"user\" = account_utf8(\"user\") "
           "WHERE created_by IS NOT account_utf8(created_by) OR \"user\" IS NOT account_utf8(\"user\");\n");
       return out.add("UPDATE meta SET \"value\" = ? WHERE \"key\" = 'version';\n",
                      {std::to_string(contact_db_version)});
     }},
    {15, 15,
     [](int version) {
       // The search form folds every normal form alike and ignores accents:
       // that of version 14 is made again (the steps to 12 and to 14 made
       // the new one).
       db_sql out;
       if (version >= 14) out = db_sql(search_form_drop).append(search_form_schema());
       return out.add("UPDATE meta SET \"value\" = ? WHERE \"key\" = 'version';\n",
                      {std::to_string(contact_db_version)});
     }},
};

// ---- vocabulary cache -------------------------------------------------------

std::unique_ptr<std::map<std::string, std::string>> texts;

std::string text_key(std::string_view table, std::string_view column, std::string_view key, int lng,
                     std::string_view value_column) {
  std::string out;
  for (std::string_view part : {table, column, key}) (out += part) += '_';
  return (out += std::to_string(lng) + "_") += value_column;
}

void lookup(std::string_view table, std::string_view column, int id, std::string_view value_column, std::string& out) {
  out.clear();
  if (!texts) return;
  auto it = texts->find(text_key(table, column, std::to_string(id), contact_language_id(), value_column));
  // The texts are kept as read, in UTF-8; a page gets them in Latin-9.
  if (it != texts->end()) out = db_latin9_scope::open() ? utf8_to_latin9_refs(it->second) : it->second;
}

int reverse_lookup(std::string_view table, std::string_view column, std::string_view name,
                   std::string_view value_column) {
  if (!texts) return 0;
  auto it = texts->find(text_key(table, column, name, contact_language_id(), value_column));
  return it == texts->end() ? 0 : std::atoi(it->second.c_str());
}

// Merges the trigram index into one segment. Every write adds a small one
// and a search reads them all: after many writes (an import) a search
// costs several times what it costs on the merged index. Done at each open,
// best effort: a file that cannot be written is searched as it is.
void merge_trigram_index(sqlite3* db) {
  dbq q(db);
  if (!dbq_query(q, "SELECT name FROM sqlite_master WHERE name = 'contact_trigram'", {}) || dbq_row_count(q) == 0)
    return;
  if (!dbq_query(q, "INSERT INTO contact_trigram (contact_trigram) VALUES ('optimize')", {}))
    log_printf("contact database: the search index could not be merged; searches read it as it is\n");
}

// ---- the trigram index's plan ----------------------------------------------

// An FTS5 phrase: the text in double quotes, inner ones doubled.
std::string fts_phrase(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out += '"';
}

// How many contacts hold each trigram, counted on first use and again after
// a while: the plan of a "contains" search takes its rarest trigrams, so
// that it never reads the long lists of the trigrams most names share. A
// stale count makes a slower plan, never another result. Shared by the
// kernel's connection and the workers'.
class trigram_counts {
 public:
  long long of(sqlite3* db, const std::string& trigram) {
    const auto now = std::chrono::steady_clock::now();
    {
      std::lock_guard<std::mutex> l(lock_);
      auto it = counts_.find(trigram);
      if (it != counts_.end() && now - it->second.when < max_age) return it->second.count;
    }
    long long count = 0;
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM contact_trigram WHERE contact_trigram MATCH ?", -1, &q, nullptr) ==
        SQLITE_OK) {
      const std::string phrase = fts_phrase(trigram);
      sqlite3_bind_text(q, 1, phrase.data(), static_cast<int>(phrase.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(q) == SQLITE_ROW) count = sqlite3_column_int64(q, 0);
    }
    sqlite3_finalize(q);
    std::lock_guard<std::mutex> l(lock_);
    if (counts_.size() >= max_terms) counts_.clear();
    counts_[trigram] = {count, now};
    return count;
  }
  // Forgets every count: after a change of many rows' trigrams (the fold
  // of rows written stale, whose trigrams were those of the texts as
  // written), counted again on their next use.
  void clear() {
    std::lock_guard<std::mutex> l(lock_);
    counts_.clear();
  }

 private:
  static constexpr auto max_age = std::chrono::minutes(10);
  static constexpr std::size_t max_terms = 100000;
  struct entry {
    long long count;
    std::chrono::steady_clock::time_point when;
  };
  std::mutex lock_;
  std::unordered_map<std::string, entry> counts_;
};

trigram_counts& the_trigram_counts() {
  static trigram_counts counts;
  return counts;
}

// SQL function contact_trigram_plan(columns, text): the MATCH expression of
// the trigram index that narrows "the columns contain the text" (UTF-8, three
// characters or more) to few rows: the rarest trigram, with up to two of
// the next rarest that are not much more common. The rows it finds hold those
// trigrams; the caller's own test says whether they hold the text.
// The trigrams of a UTF-8 text with the number of contacts holding each.
std::vector<std::pair<long long, std::string>> counted_trigrams(sqlite3* db, std::string_view all) {
  // Where each character starts (a UTF-8 lead byte is not 10xxxxxx).
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < all.size(); ++i)
    if ((static_cast<unsigned char>(all[i]) & 0xC0) != 0x80) starts.push_back(i);
  starts.push_back(all.size());
  std::vector<std::pair<long long, std::string>> trigrams;
  for (std::size_t i = 0; i + 3 < starts.size(); ++i) {
    std::string trigram(all.substr(starts[i], starts[i + 3] - starts[i]));
    trigrams.emplace_back(the_trigram_counts().of(db, trigram), std::move(trigram));
  }
  return trigrams;
}

void trigram_plan(sqlite3_context* context, int, sqlite3_value** argv) {
  const auto* columns = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
  if (!columns || !text) return sqlite3_result_null(context);
  const std::string_view all(text, static_cast<std::size_t>(sqlite3_value_bytes(argv[1])));
  std::vector<std::pair<long long, std::string>> trigrams = counted_trigrams(sqlite3_context_db_handle(context), all);
  std::string match = std::string("{") + columns + "} : ";
  if (trigrams.empty()) {
    match += fts_phrase(all);
  } else {
    std::sort(trigrams.begin(), trigrams.end());
    match += "(" + fts_phrase(trigrams[0].second);
    // Each further list costs about its length and leaves fewer rows to
    // test: up to three, while they are not much more common.
    for (std::size_t k = 1; k < std::min<std::size_t>(trigrams.size(), 3); ++k)
      if (trigrams[0].first > 64 && trigrams[k].first <= 16 * trigrams[0].first)
        match += " AND " + fts_phrase(trigrams[k].second);
    match += ")";
  }
  sqlite3_result_text(context, match.data(), static_cast<int>(match.size()), SQLITE_TRANSIENT);
}

// The fold of every search: utf8_fold, a NUL (which another program may
// have written into a name) as U+FFFD, the character replies show for it.
// The trigram index reads a text only up to a NUL: a "contains" search
// found nothing that followed one.
std::string search_form_fold(std::string_view text) {
  std::string folded = utf8_fold(text);
  for (std::size_t at = folded.find('\0'); at != std::string::npos; at = folded.find('\0', at + 3))
    folded.replace(at, 1, "\xEF\xBF\xBD");
  return folded;
}

// SQL function search_fold(text): search_form_fold.
void search_fold(sqlite3_context* context, int, sqlite3_value** argv) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  if (!text) return sqlite3_result_null(context);
  const std::string folded =
      search_form_fold(std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(argv[0]))));
  sqlite3_result_text(context, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
}

// SQL function account_utf8(text): the text as it is when it is UTF-8,
// else read as the Latin-9 bytes older writers stored account names in.
void account_utf8(sqlite3_context* context, int, sqlite3_value** argv) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_blob(argv[0]));
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(context);
  const std::string_view bytes(text ? text : "", static_cast<std::size_t>(sqlite3_value_bytes(argv[0])));
  if (utf8_valid(bytes)) return sqlite3_result_value(context, argv[0]);
  const std::string repaired = latin9_to_utf8(bytes);
  sqlite3_result_text(context, repaired.data(), static_cast<int>(repaired.size()), SQLITE_TRANSIENT);
}

// ---- the fold of the rows other writers left stale --------------------------

// A text of the search form as the file holds it. Another writer may store
// a NULL or a BLOB as well as a text: the fold takes the bytes of either
// (search_fold), and the row is recognised by its type and bytes.
struct stored_text {
  int type = SQLITE_NULL;
  std::string bytes;
  bool operator==(const stored_text&) const = default;
};

stored_text column_text(sqlite3_stmt* q, int column) {
  stored_text out;
  out.type = sqlite3_column_type(q, column);
  if (out.type == SQLITE_NULL) return out;
  if (out.type == SQLITE_BLOB) {
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(q, column));
    out.bytes.assign(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(q, column)));
    return out;
  }
  out.type = SQLITE_TEXT;
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(q, column));
  out.bytes.assign(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(q, column)));
  return out;
}

int bind_text(sqlite3_stmt* q, int at, const stored_text& text) {
  const auto size = static_cast<int>(text.bytes.size());
  if (text.type == SQLITE_NULL) return sqlite3_bind_null(q, at);
  if (text.type == SQLITE_BLOB) return sqlite3_bind_blob(q, at, text.bytes.data(), size, SQLITE_STATIC);
  return sqlite3_bind_text(q, at, text.bytes.data(), size, SQLITE_STATIC);
}

// search_fold of a stored text: NULL stays NULL, anything else is the text
// of its bytes folded.
stored_text folded(const stored_text& text) {
  if (text.type == SQLITE_NULL) return text;
  return {SQLITE_TEXT, search_form_fold(text.bytes)};
}

// The columns of the search form a fold rewrites, in this order.
constexpr const char* fold_columns[] = {"name", "firstname", "company", "cn"};
constexpr std::size_t fold_company = 2, fold_cn = 3;

// A stale row: its texts as another writer left them and folded.
struct stale_row {
  sqlite3_int64 id = 0;
  std::array<stored_text, 4> written, folded;
};

struct statement_deleter {
  void operator()(sqlite3_stmt* q) const { sqlite3_finalize(q); }
};
using statement = std::unique_ptr<sqlite3_stmt, statement_deleter>;

statement prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* q = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &q, nullptr) != SQLITE_OK) {
    sqlite3_finalize(q);
    return nullptr;
  }
  return statement(q);
}

// The first limit stale rows by id (-1: all), read through the partial
// index of the stale rows.
bool read_stale_rows(sqlite3* db, int limit, std::vector<stale_row>& rows) {
  statement q =
      prepare(db, "SELECT id, name, firstname, company, cn FROM contact_fold WHERE stale = 1 ORDER BY id LIMIT ?");
  if (!q || sqlite3_bind_int(q.get(), 1, limit) != SQLITE_OK) return false;
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(q.get())) == SQLITE_ROW) {
    stale_row& row = rows.emplace_back();
    row.id = sqlite3_column_int64(q.get(), 0);
    for (std::size_t k = 0; k < row.written.size(); ++k) row.written[k] = column_text(q.get(), static_cast<int>(k) + 1);
  }
  return step == SQLITE_DONE;
}

// Writes the folded rows within the caller's transaction, counting them in
// written. A row is written only while it is stale with the texts it was
// read with: one that another writer changed since (or the server folded)
// is left as it is now, stale rows for a later batch. A row sets only the
// columns its fold changes (an index whose column keeps its value is not
// written), and its trigram entries only when the fold changed them.
bool write_folded_rows(sqlite3* db, const std::vector<stale_row>& rows, int& written) {
  std::array<statement, 16> updates;  // by the columns changed, a bit each
  statement forget = prepare(db,
                             "INSERT INTO contact_trigram (contact_trigram, rowid, cn, company) VALUES ('delete', ?, "
                             "?, ?)");
  statement index = prepare(db, "INSERT INTO contact_trigram (rowid, cn, company) VALUES (?, ?, ?)");
  if (!forget || !index) return false;
  const auto run = [](sqlite3_stmt* q) {
    const bool done = sqlite3_step(q) == SQLITE_DONE;
    sqlite3_reset(q);
    sqlite3_clear_bindings(q);
    return done;
  };
  for (const stale_row& row : rows) {
    unsigned changed = 0;
    for (std::size_t k = 0; k < row.written.size(); ++k)
      if (!(row.folded[k] == row.written[k])) changed |= 1u << k;
    statement& update = updates[changed];
    if (!update) {
      std::string sql = "UPDATE contact_fold SET ";
      for (std::size_t k = 0; k < row.written.size(); ++k)
        if (changed & (1u << k)) sql += std::string(fold_columns[k]) + " = ?" + std::to_string(k + 1) + ", ";
      sql +=
          "stale = NULL WHERE id = ?5 AND stale = 1 AND name IS ?6 AND firstname IS ?7 AND company IS ?8 AND cn IS "
          "?9";
      if (!(update = prepare(db, sql))) return false;
    }
    sqlite3_stmt* u = update.get();
    for (std::size_t k = 0; k < row.written.size(); ++k) {
      const int at = static_cast<int>(k);
      if (bind_text(u, at + 1, row.folded[k]) != SQLITE_OK || bind_text(u, at + 6, row.written[k]) != SQLITE_OK)
        return false;
    }
    if (sqlite3_bind_int64(u, 5, row.id) != SQLITE_OK || !run(u)) return false;
    if (sqlite3_changes(db) == 0) continue;
    ++written;
    if (!(changed & ((1u << fold_company) | (1u << fold_cn)))) continue;
    if (sqlite3_bind_int64(forget.get(), 1, row.id) != SQLITE_OK ||
        bind_text(forget.get(), 2, row.written[fold_cn]) != SQLITE_OK ||
        bind_text(forget.get(), 3, row.written[fold_company]) != SQLITE_OK || !run(forget.get()))
      return false;
    if (sqlite3_bind_int64(index.get(), 1, row.id) != SQLITE_OK ||
        bind_text(index.get(), 2, row.folded[fold_cn]) != SQLITE_OK ||
        bind_text(index.get(), 3, row.folded[fold_company]) != SQLITE_OK || !run(index.get()))
      return false;
  }
  return true;
}

// Folds what other writers left stale and sets the connection's trigger
// that folds its own rows as they are written. Best effort on a file that
// cannot be written: the stale rows are searched as they are.
void fold_search_form(sqlite3* db) {
  dbq q(db);
  if (!dbq_query(q, "SELECT name FROM sqlite_master WHERE name = 'contact_fold'", {}) || dbq_row_count(q) == 0) return;
  if (!dbq_exec_text(q, fold_stale_rows_trigger))
    log_printf(
        "contact database: the search form's trigger could not be set; contacts written here are found "
        "only as they are written until the next start\n");
  // A chunk at a time, so that a large import is not held in memory at
  // once; what a chunk leaves stale (changed meanwhile) is the agent's.
  constexpr int chunk = 10000;
  int folded = chunk;
  while (folded == chunk) folded = contact_fold_stale_rows(db, chunk);
  if (folded < 0)
    log_printf(
        "contact database: the contacts other programs wrote could not be folded for the search; they "
        "are searched as they are\n");
}

}  // namespace

struct contact_fold_batch {
  std::vector<stale_row> rows;
};

std::shared_ptr<contact_fold_batch> contact_fold_read(sqlite3* db, int limit) {
  auto batch = std::make_shared<contact_fold_batch>();
  if (!db) return batch;
  dbq q(db);
  if (!dbq_query(q, "SELECT count(*) FROM sqlite_master WHERE name = 'contact_fold'", {})) return nullptr;
  if (std::string_view(dbq_cell(q, 0, 0) ? dbq_cell(q, 0, 0) : "0") == "0") return batch;
  if (!read_stale_rows(db, limit, batch->rows)) return nullptr;
  for (stale_row& row : batch->rows)
    for (std::size_t k = 0; k < row.written.size(); ++k) row.folded[k] = folded(row.written[k]);
  return batch;
}

int contact_fold_write(sqlite3* db, const contact_fold_batch& batch, double* held_ms) {
  if (held_ms) *held_ms = 0;
  // Within another transaction of the connection the rows wait.
  if (!db || batch.rows.empty() || !sqlite3_get_autocommit(db)) return 0;
  const auto start = std::chrono::steady_clock::now();
  int written = 0;
  const bool done = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK &&
                    write_folded_rows(db, batch.rows, written) &&
                    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  if (held_ms) *held_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (done) {
    if (written > 0) the_trigram_counts().clear();
    return written;
  }
  // A failed statement may leave the transaction open: nothing of it stays.
  if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  return -1;
}

int contact_fold_stale_rows(sqlite3* db, int limit, double* held_ms) {
  if (held_ms) *held_ms = 0;
  if (!db || !sqlite3_get_autocommit(db)) return 0;
  const std::shared_ptr<contact_fold_batch> batch = contact_fold_read(db, limit);
  return batch ? contact_fold_write(db, *batch, held_ms) : -1;
}

void contact_connection_setup(sqlite3* db) {
  // The texts pass as the file holds them: UTF-8 from a request to the
  // file and back (pages and the PBX read them in Latin-9: db_latin9_scope).
  db_set_utf8_texts(db);
  sqlite3_create_function(db, "contact_trigram_plan", 2, SQLITE_UTF8, nullptr, trigram_plan, nullptr, nullptr);
  sqlite3_create_function(db, "search_fold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                          search_fold, nullptr, nullptr);
  sqlite3_create_function(db, "account_utf8", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                          account_utf8, nullptr, nullptr);
  // Reads go through a mapping of the file: a page not read before is
  // taken from the operating system's cache where it lies, without a read
  // call and a copy into memory of the connection's own (a number look-up
  // touches a handful of pages all over the file), and the workers'
  // connections share the one mapping instead of each filling a page cache.
  sqlite3_exec(db, "PRAGMA mmap_size = 268435456", nullptr, nullptr, nullptr);
}

bool contact_db_schema(sqlite3* db) {
  contact_connection_setup(db);
  const std::optional<int> stored = db_meta_version(db);
  if (!stored) {
    // A meta table without a version: not ours to change.
    sfl_console_print("contact database: no version in table meta; the schema is left as it is");
    contact_texts_load(db);
    return true;
  }
  const int version = *stored;
  auto view = dbvh_new(db, "contact_schema", "meta", false, "key");
  if (!dbvh_transaction_begin(*view, false)) return false;
  int reached = version;
  for (const upgrade_step& step : upgrade_steps) {
    if (version >= step.below) continue;
    if (!dbvh_exec(*view, step.batch(version))) {
      // The failed statement rolled the transaction back.
      dbvh_transaction_rollback(*view);
      log_printf(
          "contact database: the upgrade from version %i failed at the step to version %i; it stays at "
          "version %i\n",
          version, step.reaches, version);
      return false;
    }
    reached = step.reaches;
  }
  if (!dbvh_transaction_commit(*view)) return false;
  if (reached != version) log_printf("contact database: upgraded from version %i to %i\n", version, reached);
  contact_texts_load(db);
  fold_search_form(db);
  merge_trigram_index(db);
  // Searches touch the indexes all over the file: a page cache that holds
  // the whole file of 100,000 contacts (about 60 MB) keeps them from being
  // read again through the operating system for every query; it grows only
  // as pages are read.
  dbq q(db);
  dbq_query(q, "PRAGMA cache_size = -131072", {});
  return true;
}

sqlite3* contact_db_open(db_registry& registry) {
  std::string folder = settings_get("path:dbf", "dbf");
  ::mkdir(folder.c_str(), 0777);
  sqlite3* db = db_registry_open(registry, contact_db_name, folder + "/contact.db", contact_db_schema);
  if (!db) {
    log_fault("could not open the contact database %s/contact.db: the contact application is off", folder.c_str());
    return db;
  }
  // Directory searches, prints and exports read contacts on the workers'
  // connections while this one writes (the caller list with every call, the
  // contact pages): with a write-ahead log neither waits for the other.
  // The merge of the search index at the open may have left the index's
  // pages in the log, where readers find them one read at a time instead of
  // in the file's mapping: moved into the file, and the log emptied.
  if (sqlite3_db_readonly(db, "main") == 0) {
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  }
  return db;
}

sqlite3* contact_db() {
  const db_registry* registry = server().databases;
  return registry ? db_registry_find(*registry, contact_db_name) : nullptr;
}

// ---- vocabulary texts -------------------------------------------------------

void contact_texts_new() {
  if (!texts) texts = std::make_unique<std::map<std::string, std::string>>();
}

void contact_texts_free() { texts.reset(); }

void contact_texts_load(sqlite3* db) {
  contact_texts_new();
  texts->clear();
  struct source {
    const char* table;
    const char* key_column;
    const char* value_column;
  };
  const source sources[] = {{"commtype", "type_id", "type"},        {"commtype", "type_id", "description"},
                            {"commtype", "type", "type_id"},        {"commkind", "kind_id", "kind"},
                            {"commkind", "kind_id", "description"}, {"commkind", "kind", "kind_id"},
                            {"addrkind", "kind_id", "description"}};
  auto view = dbvh_new(db, "contact_texts", nullptr, false, "");
  for (const source& s : sources) {
    std::string sql = "select " + db_quote_name(s.key_column) + " AS k, lng_id AS l, " + db_quote_name(s.value_column) +
                      " AS v from " + s.table;
    if (!dbvh_query(*view, db_sql(sql))) continue;
    for (const dbvh_row& row : view->rows) {
      (*texts)[text_key(s.table, s.key_column, row.values.get_or_empty("k"), std::atoi(row.values.get_or_empty("l")),
                        s.value_column)] = row.values.get_or_empty("v");
    }
  }
  // The address kinds have no name column: their names are fixed.
  // Moved in as strings: assigning the literals makes GCC 12 warn
  // (-Wrestrict) on the inlined copy, wrongly.
  for (int lng = 0; lng < 4; ++lng) {
    texts->insert_or_assign(text_key("addrkind", "kind", "business", lng, "kind_id"), std::string("0"));
    texts->insert_or_assign(text_key("addrkind", "kind", "private", lng, "kind_id"), std::string("1"));
  }
}

void contact_type_name(int id, std::string& out) { lookup("commtype", "type_id", id, "type", out); }
void contact_type_description(int id, std::string& out) { lookup("commtype", "type_id", id, "description", out); }
void contact_kind_name(int id, std::string& out) { lookup("commkind", "kind_id", id, "kind", out); }
void contact_kind_description(int id, std::string& out) { lookup("commkind", "kind_id", id, "description", out); }
void contact_addrkind_description(int id, std::string& out) { lookup("addrkind", "kind_id", id, "description", out); }
int contact_type_id_by_name(std::string_view name) { return reverse_lookup("commtype", "type", name, "type_id"); }
int contact_kind_id_by_name(std::string_view name) { return reverse_lookup("commkind", "kind", name, "kind_id"); }
int contact_addrkind_id_by_name(std::string_view name) { return reverse_lookup("addrkind", "kind", name, "kind_id"); }

// ---- other operations -------------------------------------------------------

int contact_language_id(std::string_view code) {
  if (code == "dk") return 3;
  if (code == "it") return 2;
  if (code == "en") return 1;
  return 0;
}

int contact_language_id() { return contact_language_id(ui_language()); }

bool contact_is_mobile_number(std::string_view number) {
  if (number.size() < 3) return false;
  std::string codes = settings_get("contact:mobile_codes", "015,016,017");
  std::string_view rest = codes;
  while (!rest.empty()) {
    std::size_t comma = rest.find(',');
    std::string_view code = rest.substr(0, comma);
    if (!code.empty() && number.starts_with(code)) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

bool contact_type_is_dialable(int type_id) { return type_id != 2 && type_id != 3 && type_id != 5; }

std::string contact_realnumber(std::string_view number) {
  const cfg_pool* pool = server().pools ? cfgp_registry_find(server().pools, "local") : nullptr;
  return pbx_number_to_dial(pool, number);
}

namespace {

bool find_by_number(sqlite3* db, const std::string& real, std::string_view number, contact_match& match,
                    const contact_reader* reader) {
  match = contact_match{};
  if (number.empty() || !db) return false;
  auto view = dbvh_new(db, "contact_find", "communication", false, "comm_id");
  db_sql sql(
      "select m.id AS id, m.comm_id AS comm_id, m.type_id AS type_id, m.kind_id AS kind_id from "
      "communication m");
  if (reader) sql.add(" join contact on contact.id = m.id");
  sql.add(" where (m.realnumber=? or m.realnumber=?) and m.type_id between 0 and 4", {real, number});
  if (reader) sql.add(" and ").append(contact_rule(*reader, contact_perm_read));
  sql.add(" limit 1");
  if (!dbvh_query(*view, sql) || view->rows.empty()) return false;
  const prop_list& row = view->rows.front().values;
  match.id = std::atoll(row.get_or_empty("id"));
  match.comm_id = std::atoll(row.get_or_empty("comm_id"));
  match.type_id = std::atoi(row.get_or_empty("type_id"));
  match.kind_id = std::atoi(row.get_or_empty("kind_id"));
  return true;
}

bool find_by_number(std::string_view number, contact_match& match, const contact_reader* reader) {
  sqlite3* db = contact_db();
  if (number.empty() || !db) {
    match = contact_match{};
    return false;
  }
  return find_by_number(db, contact_realnumber(number), number, match, reader);
}

// Appends the name of the contact found (or the number) to name.
bool name_of_match(sqlite3* db, bool found, const contact_match& match, std::string_view number, std::string& name) {
  if (!found) {
    name += number;
    return false;
  }
  auto view = dbvh_new(db, "contact_name", "contact", false, "id");
  if (!dbvh_query(*view, {"select name, firstname from contact where id=?", {match.id}}) || view->rows.empty()) {
    name += number;
    return false;
  }
  const prop_list& row = view->rows.front().values;
  name += row.get_or_empty("name");
  if (*row.get_or_empty("firstname")) (name += ", ") += row.get_or_empty("firstname");
  return true;
}

}  // namespace

bool contact_find_by_number(std::string_view number, contact_match& match) {
  return find_by_number(number, match, nullptr);
}

bool contact_find_readable_by_number(const contact_reader& reader, std::string_view number, contact_match& match) {
  return find_by_number(number, match, &reader);
}

bool contact_name_by_number(std::string_view number, std::string& name, std::string* detail) {
  // For the call charges' pages and prints, in Latin-9.
  db_latin9_scope latin9;
  contact_match match;
  if (!name_of_match(contact_db(), contact_find_by_number(number, match), match, number, name)) return false;
  if (detail) {
    std::string text;
    contact_type_description(match.type_id, text);
    *detail += text;
    *detail += ", ";
    contact_kind_description(match.kind_id, text);
    *detail += text;
  }
  return true;
}

contact_names_source contact_names_source_get() {
  const cfg_pool* pool = server().pools ? cfgp_registry_find(server().pools, "local") : nullptr;
  return {db_file_of(contact_db()), pbx_dial_context_of(pool)};
}

contact_names::contact_names(const contact_names_source& source)
    : db_(db_open_reader(source.path)), dial_(source.dial) {}

bool contact_names::name_by_number(std::string_view number, std::string& name) {
  contact_match match;
  std::string real;
  if (!number.empty()) pbx_number_to_dial(dial_, number, real);
  return name_of_match(db_.get(), find_by_number(db_.get(), real, number, match, nullptr), match, number, name);
}

// The folder "images" of the variable-data folder; when that is the working
// folder (an empty setting), "images" in it, never one at the root.
void contact_image_path(std::string_view contact_id, std::string& out, bool folder_only) {
  out = var_path("images");
  if (!folder_only) ((out += "/con_") += contact_id) += ".img";
}

void ext_image_path(int extension, std::string& out, bool folder_only) {
  out = var_path("images");
  if (folder_only) return;
  char name[32];
  std::snprintf(name, sizeof name, "/ext_%.4i.img", extension);
  out += name;
}

// ---- ownership and sharing ----------------------------------------------------

contact_reader contact_reader_of(const user_object& account) { return {account.name, user_is_admin(account)}; }

db_sql contact_rule(const contact_reader& reader, int mask, std::string_view alias) {
  if (reader.admin) return db_sql("1");
  std::string a(alias);
  // The owners' names are UTF-8 in the file; the reader's is the account's
  // Latin-9, bound as the connection takes texts (a page converts them).
  const std::string user = db_latin9_scope::open() ? reader.user : latin9_to_utf8(reader.user);
  return db_sql("(" + a + ".owner = ? COLLATE NOCASE OR (" + a + ".permissions & ?) = ?)", {user, mask, mask});
}

namespace {

// A text inside a GLOB pattern, its wildcards taken as themselves.
std::string glob_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '*' || c == '?' || c == '[') {
      ((out += '[') += c) += ']';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

namespace {

// A pattern is in the texts' form of the connection: UTF-8, but Latin-9
// with character references on a page. It is folded in UTF-8 and bound in
// that form again (the view layer converts it at the boundary).
bool pattern_is_utf8() { return !db_latin9_scope::open(); }
std::string pattern_utf8(std::string_view text) {
  return pattern_is_utf8() ? std::string(text) : latin9_refs_to_utf8(text);
}
std::string pattern_fold(std::string_view text) {
  return pattern_is_utf8() ? search_form_fold(text) : utf8_to_latin9_refs(search_form_fold(latin9_refs_to_utf8(text)));
}
// Its length in characters: the trigram index needs three.
std::size_t pattern_length(std::string_view text) { return utf8_length(pattern_utf8(text)); }

// The tests of a pattern on the fields of the contact_fold row f (nothing
// without fields), and the longest inner part of a pattern without a
// beginning (for the trigram index). Stale: the tests of a row another
// writer left as written (the fold applied to its fields).
db_sql fold_tests(const contact_name_pattern& pattern, unsigned fields, std::string& longest, bool stale = false) {
  const char* const columns[] = {"name", "firstname", "company", "cn"};
  const std::string initial = pattern_fold(pattern.initial);
  std::string value = initial;
  if (!pattern.exact) {
    value = glob_escape(initial);
    for (const std::string& part : pattern.any) {
      const std::string folded = pattern_fold(part);
      if (pattern_length(folded) > pattern_length(longest)) longest = folded;
      value += "*" + glob_escape(folded);
    }
    const std::string last = pattern_fold(pattern.final);
    if (pattern_length(last) > pattern_length(longest)) longest = last;
    value += "*" + glob_escape(last);
  }
  db_sql test;
  for (unsigned i = 0; i < 4; ++i) {
    if (!(fields & (1u << i))) continue;
    if (!test.text.empty()) test.add(" OR ");
    // A beginning is bound bare: the index gives its range.
    const std::string op = pattern.exact              ? " = ?"
                           : initial.empty() || stale ? std::string(" GLOB ") + db_pattern_placeholder
                                                      : " GLOB ?";
    const std::string column = std::string("f.") + columns[i];
    test.add((stale ? "search_fold(" + column + ")" : column) + op, {value});
  }
  return test;
}

// The tests of a row of the search form, stale or not: a stale row that
// passes the plain tests passes the folded ones too, so that those are
// asked only of the stale rows that fail them.
db_sql any_row_tests(const contact_name_pattern& pattern, unsigned fields) {
  std::string longest;
  db_sql test = fold_tests(pattern, fields, longest);
  if (test.text.empty()) return test;
  return db_sql("(")
      .append(test)
      .add(") OR (f.stale = 1 AND (")
      .append(fold_tests(pattern, fields, longest, true))
      .add("))");
}

// The tests on the contact_fold row of the contact under the alias.
db_sql fold_row_test(const contact_name_pattern& pattern, unsigned fields, std::string_view alias) {
  return db_sql("EXISTS (SELECT 1 FROM contact_fold f WHERE f.id = " + std::string(alias) + ".id AND (")
      .append(any_row_tests(pattern, fields))
      .add("))");
}

// The ids of the stale rows that match (none after the file's open).
db_sql stale_rows_matching(const contact_name_pattern& pattern, unsigned fields) {
  std::string longest;
  return db_sql("SELECT f.id FROM contact_fold f WHERE f.stale = 1 AND (")
      .append(fold_tests(pattern, fields, longest, true))
      .add(")");
}

}  // namespace

db_sql contact_name_test(const contact_name_pattern& pattern, unsigned fields, std::string_view alias) {
  std::string longest;
  if (fold_tests(pattern, fields, longest).text.empty()) return db_sql("0");
  return fold_row_test(pattern, fields, alias);
}

db_sql contact_name_fold_test(const contact_name_pattern& pattern, unsigned fields) {
  std::string longest;
  if (fold_tests(pattern, fields, longest).text.empty()) return db_sql("0");
  return db_sql("(").append(any_row_tests(pattern, fields)).add(")");
}

db_sql contact_name_condition(const contact_name_pattern& pattern, unsigned fields, std::string_view alias) {
  std::string longest;
  db_sql test = fold_tests(pattern, fields, longest);
  const std::string initial = pattern_fold(pattern.initial);
  if (test.text.empty()) return db_sql("0");
  // Without a beginning to range over, a part of three characters or more
  // narrows the rows through the trigram index first: the rows that hold
  // its rarest trigrams (contact_trigram_plan), each tested for the whole
  // pattern when the query reaches it, so that a query with a limit tests
  // no more rows than it needs. The stale rows are tested beside them.
  if (!pattern.exact && initial.empty() && pattern_length(longest) >= 3) {
    const bool names = fields & (contact_field_name | contact_field_firstname | contact_field_cn);
    std::string columns_of_fts = names ? "cn" : "";
    if (fields & contact_field_company) columns_of_fts += names ? " company" : "company";
    const std::string a(alias);
    return db_sql("(" + a +
                      ".id IN (SELECT rowid FROM contact_trigram WHERE contact_trigram MATCH "
                      "contact_trigram_plan(?, ?) UNION ALL SELECT id FROM contact_fold WHERE stale = 1) AND ",
                  {columns_of_fts, longest})
        .append(fold_row_test(pattern, fields, alias))
        .add(")");
  }
  db_sql out(std::string(alias) + ".id IN (SELECT f.id FROM contact_fold f WHERE ");
  return out.append(test).add(" UNION ALL ").append(stale_rows_matching(pattern, fields)).add(")");
}

long long contact_name_share(sqlite3* db, const contact_name_pattern& pattern, unsigned fields) {
  std::string longest;
  if (!db || pattern.exact || !pattern_fold(pattern.initial).empty() ||
      fold_tests(pattern, fields, longest).text.empty() || pattern_length(longest) < 3)
    return 0;
  std::vector<std::pair<long long, std::string>> trigrams = counted_trigrams(db, pattern_utf8(longest));
  if (trigrams.empty()) return 0;
  long long rarest = trigrams.front().first;
  for (const auto& t : trigrams) rarest = std::min(rarest, t.first);
  // The highest id stands for the number of contacts (an index look-up,
  // where a count reads them all): deleted ones make a name look rarer.
  // Through the connection's kept statements: asked once per look-up.
  std::unique_ptr<dbq> q = dbq_new(db);
  const char* highest = dbq_query(*q, "SELECT max(id) FROM contact", {}) ? dbq_cell(*q, 0, 0) : nullptr;
  const long long contacts = highest ? std::atoll(highest) : 0;
  if (contacts <= 0 || rarest <= 0) return 0;
  return (contacts + rarest - 1) / rarest;
}

db_sql contact_name_search(std::string_view text, bool begins, unsigned fields, std::string_view alias) {
  contact_name_pattern pattern;
  if (begins)
    pattern.initial = text;
  else
    pattern.any.emplace_back(text);
  return contact_name_condition(pattern, fields, alias);
}

db_sql contact_number_begins(std::string_view column, std::string_view real) {
  const std::string c(column);
  if (real.empty() || static_cast<unsigned char>(real.back()) >= 0x7F)
    return db_sql(c + " LIKE ?" + db_like_escape_clause, {db_like_escape(real) + "%"});
  // From the number up to the number with its last character raised by one.
  std::string upper(real);
  upper.back() = static_cast<char>(upper.back() + 1);
  return db_sql("(" + c + " >= ? and " + c + " < ?)", {std::string(real), upper});
}

std::vector<long long> contact_lookup_by_name(const contact_reader& reader, std::string_view text, bool writeable,
                                              int limit) {
  std::vector<long long> out;
  sqlite3* db = contact_db();
  if (text.empty() || !db) return out;
  db_sql sql("select contact.id AS id from contact where ");
  if (text.size() < 3)
    sql.append(contact_name_search(text, true, contact_field_name));
  else
    sql.append(contact_name_search(text, false, contact_fields_list));
  sql.add(" and ").append(contact_rule(reader, writeable ? contact_perm_change : contact_perm_read));
  sql.add(" order by contact.name desc limit ?", {limit});
  auto view = dbvh_new(db, "contact_lookup", "contact", false, "id");
  if (dbvh_query(*view, sql))
    for (const dbvh_row& row : view->rows) out.push_back(std::atoll(row.values.get_or_empty("id")));
  return out;
}

std::vector<contact_match> contact_lookup_by_number(const contact_reader& reader, std::string_view number,
                                                    bool writeable, int limit) {
  std::vector<contact_match> out;
  sqlite3* db = contact_db();
  std::string real = contact_realnumber(number);
  if (number.empty() || real.empty() || !db) return out;
  db_sql sql(
      std::string("select communication.id AS id, communication.comm_id AS comm_id, communication.type_id AS "
                  "type_id, communication.kind_id AS kind_id from communication join contact on contact.id = "
                  "communication.id where "));
  sql.append(contact_number_begins("communication.realnumber", real)).add(" and ");
  sql.append(contact_rule(reader, writeable ? contact_perm_change : contact_perm_read));
  sql.add(" order by communication.comm_id limit ?", {limit});
  auto view = dbvh_new(db, "contact_lookup", "communication", false, "comm_id");
  if (dbvh_query(*view, sql)) {
    for (const dbvh_row& row : view->rows) {
      contact_match m;
      m.id = std::atoll(row.values.get_or_empty("id"));
      m.comm_id = std::atoll(row.values.get_or_empty("comm_id"));
      m.type_id = std::atoi(row.values.get_or_empty("type_id"));
      m.kind_id = std::atoi(row.values.get_or_empty("kind_id"));
      out.push_back(m);
    }
  }
  return out;
}

}  // namespace nv
