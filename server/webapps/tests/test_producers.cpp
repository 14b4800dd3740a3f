// The download and print applications over HTTP, serving the pages of a
// small page application of the test: session ids in the raw query, the
// login they require, safe attachment names and content types, the cache
// headers, the depth-first print walk and the PDF checked by qpdf and
// pdftotext.
#include <gtest/gtest.h>

#include <string>

#include "platform/smt/smt.h"
#include "server/core/session_manager.h"
#include "server/webapps/print_selection.h"
#include "server/webapps/producers.h"
#include "server/webapps/tests/web_kernel.h"
#include "server/webapps/webapps.h"
#include "server/webapps/wsx_frame.h"
#include "server/core/lang_file.h"
#include "server/webui/navigator.h"
#include "server/webui/pdf_doc.h"
#include "server/webui/web_form.h"

using namespace nv;
using namespace webtest;

namespace {

// Download callback of the page "file". It appends the body to out and returns 1 for success, and
// it writes the "p1" argument into the body so that a test can read from the reply what the
// producer passed on.
int download_file(navigator_page* page, safe_string& out) {
  navigator* nav = page->nav;
  out.append("file p1=");
  out.append(nav->variables.contains("download_p1") ? navigator_var(nav, "download_p1") : "<none>");
  return 1;
}

// The text given to navigator_page_new comes back as page->data, so one builder serves the HTML
// pages of both test applications. It needs a non-null text: "top" in selection_pages has none,
// and has no builder either.
int build_label(navigator_page* page, web_form* form) {
  form_add_widget(form, visual_label_new(form, "text", static_cast<const char*>(page->data), true));
  return 1;
}

// Draws one page into the document passed as argument. Begin and end are paired within the call,
// so two selected pages add two PDF pages to the same document, as PdfPrintIsOneCheckedDocument
// counts.
void pdf_page(navigator_page* page, void* argument) {
  auto* doc = static_cast<pdf_doc*>(argument);
  pdf_begin_page(*doc, 210, 297);
  pdf_show_text(*doc, 20, 270, static_cast<const char*>(page->data), 0);
  pdf_end_page(*doc);
}

// Builds the tree top -> file, html1 -> sub, html2, pdf1, pdf2. Kind 1 gets an HTML builder, kind
// 2 a PDF callback, and kind 0 neither. A depth-first walk over the HTML pages therefore gives
// html1, sub, html2.
void pages(request_ctx* ctx) {
  navigator* nav = ctx->nav;
  // The callbacks are set before std::move, because the navigator owns the page afterwards and the
  // local pointer is empty. The link to the parent comes last, by name, so a parent is added
  // before its children.
  auto add = [nav](const char* name, const char* parent, int kind, const char* text) {
    auto page = navigator_page_new(name, name, "test", text, kind == 1 ? build_label : nullptr, kind);
    if (kind == 2) page->print_pdf = pdf_page;
    if (std::string(name) == "file") page->download = download_file;
    navigator_add_page(nav, std::move(page));
    if (parent) navigator_add_subpage(nav, parent, name);
  };
  add("top", nullptr, 0, "TOP");
  add("file", "top", 0, "FILE");
  add("html1", "top", 1, "HTML ONE");
  // This page hangs under html1 and not under top, so that a depth-first walk differs from one
  // that takes level after level: the latter would put html2 before it.
  add("sub", "html1", 1, "SUB PAGE");
  add("html2", "top", 1, "HTML TWO");
  add("pdf1", "top", 2, "PDF ONE");
  add("pdf2", "top", 2, "PDF TWO");
}

class WebProducers : public WebKernel {
 protected:
  // The login, menu, glossary and job applications are declared next to the producers because
  // EveryPathCarriesTheNoCacheLines requests them all. The application description is static, so
  // it outlives this call.
  void declare() override {
    pdf_set_afm_folder(std::string(NV_BINARY_DIR) + "/server/nvsock/afm");
    ASSERT_EQ(wsx_login(), 0);
    ASSERT_EQ(wsx_menu(), 0);
    ASSERT_EQ(wsx_glossary(), 0);
    ASSERT_EQ(wsx_job(), 0);
    ASSERT_EQ(wsx_download(), 0);
    ASSERT_EQ(wsx_print(), 0);
    static const wsx_app app{.name = "dltest", .tables = {}, .build_tree = pages};
    ASSERT_EQ(wsx_app_declare(app), 0);
    add_user("anna", "secret");
  }
  // A logged-in session with the test application's navigator, whose pages
  // the producers serve.
  // The browser kind comes from the page visit (curl's own agent text counts
  // as an old Internet Explorer).
  std::string ready_session(const std::string& user_agent = "Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0") {
    std::string sid = session_of("anna", "secret");
    get("/dltest?NVSID=" + sid, "-A '" + user_agent + "'");
    // The visit above comes first because it creates the "dltest" navigator in the session. The
    // two variables then tell the download and print applications which navigator to serve; an
    // empty "print_for_task" would mean "nvcfg", which this fixture does not declare.
    session_object* s = session_find(*sessions, sid);
    s->variables.set("dl_for_task", "dltest");
    s->variables.set("print_for_task", "dltest");
    return sid;
  }
  // Call it with the id of an existing session, since the result of session_find is dereferenced
  // unchecked. The tests call it after ready_session, whose page visit has created the navigator.
  navigator* nav_of(const std::string& sid) {
    return static_cast<navigator*>(session_get_task(*session_find(*sessions, sid), "dltest", 1));
  }
};

TEST(WebProducerParts, SessionIdNamesAndTypes) {
  // An empty query gives no value at all, while a query without "NVSID" gives an empty id.
  EXPECT_EQ(producer_session_id("", session_id_to_amp), std::nullopt);
  EXPECT_EQ(producer_session_id("page=x", session_id_to_amp), "");
  EXPECT_EQ(producer_session_id("a=1&NVSID=42&b=2", session_id_to_amp), "42");
  // In this mode the id runs to the end of the query, so a variable after it becomes part of the
  // id: "42&b=2" names no session. This is why "/pdfprint" needs "NVSID" last.
  EXPECT_EQ(producer_session_id("NVSID=42&b=2", session_id_to_end), "42&b=2");
  // The folders up to the last slash go first, leaving pa"ss, a line break and X:1.txt; then the
  // quote, CR and LF are dropped, which gives "passX:1.txt". A colon may stay.
  EXPECT_EQ(attachment_name("../../etc/pa\"ss\r\nX:1.txt"), "passX:1.txt");
  EXPECT_EQ(attachment_name("C:\\dir\\export.csv"), "export.csv");
  EXPECT_EQ(attachment_name("a;b'.txt"), "ab.txt");
  // A name made of dots alone leaves nothing, and the download application answers an empty name
  // with 404.
  EXPECT_EQ(attachment_name(".."), "");
  for (const char* ok : {"text/plain", "application/octet-stream", "text/x-lcr", "application/vnd.ms-excel"})
    EXPECT_TRUE(mimetype_valid(ok)) << ok;
  // Parameters after a semicolon and a second slash are refused as well as missing halves. A line
  // break has to fail because the type is written into a header line, where it would begin another
  // header.
  for (const char* bad : {"", "text", "text/", "/plain", "text/plain\r\nX: 1", "text/plain; charset=x", "a/b/c"})
    EXPECT_FALSE(mimetype_valid(bad)) << bad;
}

// Every path of these applications answers with the three no-cache lines
// and its content type.
TEST_F(WebProducers, EveryPathCarriesTheNoCacheLines) {
  std::string sid = ready_session();
  // One PDF page is selected so that "/pdfprint" has something to print. No HTML page is selected,
  // and "/print" is still expected to answer 200.
  nav_of(sid)->variables.set(print_selection_variable("pdf1"), "1");
  struct Case {
    std::string path;
    const char* type;
  } cases[] = {
      {"/login", "text/html; charset=iso-8859-15"},
      {"/login?NVSID=" + sid, "text/html; charset=iso-8859-15"},
      {"/menu?NVSID=" + sid, "text/html; charset=iso-8859-15"},
      {"/glossary?NVSID=" + sid, "text/html; charset=iso-8859-15"},
      {"/glossary", "text/html; charset=iso-8859-15"},
      {"/job?NVSID=" + sid, "text/html; charset=iso-8859-15"},
      {"/print?NVSID=" + sid, "text/html; charset=iso-8859-15"},
      {"/pdfprint?filename=x.pdf&NVSID=" + sid, "application/pdf"},
      {"/download?page=file&filename=a.csv&mimetype=text/csv&NVSID=" + sid, "text/csv"},
  };
  for (const Case& c : cases) {
    reply r = get(c.path);
    EXPECT_EQ(r.status, 200) << c.path;
    for (const char* line :
         {"Pragma: no-cache", "Cache-Control: no-cache, must-revalidate", "Expires: Mon, 26 Jul 1997 05:00:00 GMT"})
      EXPECT_TRUE(r.has_header(line)) << c.path << ": " << line << "\n" << r.head;
    EXPECT_EQ(r.header("Content-Type"), c.type) << c.path;
  }
}

TEST_F(WebProducers, DownloadFindsTheSessionAnywhereInTheQuery) {
  std::string sid = ready_session();
  for (const std::string& query : {"NVSID=" + sid + "&page=file&filename=a.txt&mimetype=text/plain",
                                   "page=file&NVSID=" + sid + "&filename=a.txt&mimetype=text/plain",
                                   "page=file&filename=a.txt&mimetype=text/plain&NVSID=" + sid}) {
    reply r = get("/download?" + query);
    EXPECT_EQ(r.status, 200) << query;
    EXPECT_EQ(r.body, "file p1=<none>") << query;
    for (const char* line :
         {"Pragma: no-cache", "Cache-Control: no-cache, must-revalidate", "Expires: Mon, 26 Jul 1997 05:00:00 GMT",
          "Content-disposition: attachment; filename=a.txt", "Content-Type: text/plain"})
      EXPECT_TRUE(r.has_header(line)) << query << ": " << line << "\n" << r.head;
  }
}

TEST_F(WebProducers, DownloadRefusals) {
  std::string sid = ready_session();
  // This session exists but has no user and no password, so its id is found and the refusal comes
  // from the login check.
  std::string nologin = session_create(*sessions)->id;
  // Apart from the empty query, each case spoils one condition and keeps the others valid. Since
  // every refusal is a plain 404, a case with two faults would not show which check had worked.
  struct Case {
    std::string query;
    int status;
  } cases[] = {
      {"page=file&filename=a.txt&NVSID=" + sid, 404},                // no mimetype
      {"page=file&filename=a.txt&mimetype=text&NVSID=" + sid, 404},  // not type/subtype
      {"page=file&filename=a.txt&mimetype=text/plain%0d%0aX-Evil:%201&NVSID=" + sid, 404},
      {"page=nosuch&filename=a.txt&mimetype=text/plain&NVSID=" + sid, 404},    // no such page
      {"page=html1&filename=a.txt&mimetype=text/plain&NVSID=" + sid, 404},     // no producer
      {"page=file&filename=..%2F&mimetype=text/plain&NVSID=" + sid, 404},      // no name left
      {"page=file&filename=a.txt&mimetype=text/plain&NVSID=" + nologin, 404},  // no login
      {"page=file&filename=a.txt&mimetype=text/plain&NVSID=123", 404},         // unknown id
      {"page=file&filename=a.txt&mimetype=text/plain", 404},                   // no id
      {"", 404},                                                               // no query
  };
  for (const Case& c : cases) EXPECT_EQ(get("/download?" + c.query).status, c.status) << c.query;
  // A file name with a line break and a folder: only its safe base name.
  reply r = get("/download?page=file&filename=..%2F..%2Fpa%22ss%0d%0aX-Evil:1.txt&mimetype=text/plain&NVSID=" + sid);
  // The name decodes to ../../pa"ss, CR LF, X-Evil:1.txt. Without folders, quote and line break it
  // is "passX-Evil:1.txt", so "X-Evil" stays inside the file name and no header of that name
  // appears.
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.has_header("Content-disposition: attachment; filename=passX-Evil:1.txt")) << r.head;
  EXPECT_EQ(r.header("X-Evil"), "<none>");
}

TEST_F(WebProducers, DownloadArgumentsAndOldBrowsers) {
  std::string sid = ready_session("Mozilla/4.0 (compatible; MSIE 4.01; Windows 95)");
  // The argument arrives decoded: "x%20y" reaches the callback as "x y" in the variable
  // "download_p1".
  reply first = get("/download?page=file&filename=a.txt&mimetype=text/plain&p1=x%20y&NVSID=" + sid);
  EXPECT_EQ(first.body, "file p1=x y");
  // Internet Explorer 4: of the cache lines only "Pragma".
  EXPECT_TRUE(first.has_header("Pragma: no-cache"));
  EXPECT_EQ(first.header("Cache-Control"), "<none>");
  EXPECT_EQ(first.header("Expires"), "<none>");
  // The same session and navigator serve this request, which has no "p1". The value of the request
  // before must be gone, or the callback would write "x y" again.
  reply second = get("/download?page=file&filename=a.txt&mimetype=text/plain&NVSID=" + sid);
  EXPECT_EQ(second.body, "file p1=<none>");
}

TEST_F(WebProducers, HtmlPrintWalksTheTreeDepthFirst) {
  std::string sid = ready_session();
  navigator* nav = nav_of(sid);
  // The pages are selected in an order unlike that of the tree, so the order found below can come
  // from the walk alone. "pdf1" is selected too, to show that the HTML print leaves it out.
  for (const char* page : {"html2", "sub", "html1", "pdf1"}) nav->variables.set(print_selection_variable(page), "1");
  reply r = get("/print?NVSID=" + sid);
  EXPECT_EQ(r.status, 200);
  for (const char* line :
       {"Pragma: no-cache", "Cache-Control: no-cache, must-revalidate", "Expires: Mon, 26 Jul 1997 05:00:00 GMT"})
    EXPECT_TRUE(r.has_header(line)) << line;
  std::size_t one = r.body.find("HTML ONE"), sub = r.body.find("SUB PAGE"), two = r.body.find("HTML TWO");
  ASSERT_NE(one, std::string::npos) << r.body;
  ASSERT_NE(sub, std::string::npos);
  ASSERT_NE(two, std::string::npos);
  EXPECT_LT(one, sub);
  EXPECT_LT(sub, two);
  EXPECT_EQ(r.body.find("PDF ONE"), std::string::npos);
  EXPECT_NE(r.body.find("/lib/styles_print.css"), std::string::npos);
  EXPECT_TRUE(r.body.ends_with("</body></html>"));
  // Not selected any more: not printed; the navigator's own form is back.
  nav->variables.set(print_selection_variable("html2"), "0");
  EXPECT_EQ(get("/print?NVSID=" + sid).body.find("HTML TWO"), std::string::npos);
  EXPECT_EQ(get("/dltest?NVSID=" + sid).status, 200);
}

TEST_F(WebProducers, PdfPrintIsOneCheckedDocument) {
  std::string sid = ready_session();
  navigator* nav = nav_of(sid);
  // "html1" is selected as well, to show that the PDF print skips pages of the HTML kind.
  for (const char* page : {"pdf1", "pdf2", "html1"}) nav->variables.set(print_selection_variable(page), "1");
  client("curl -s -m 10 -D '" + (dir / "head.txt").string() + "' -o '" + (dir / "print.pdf").string() + "' '" +
         url("/pdfprint?filename=nvcfg.pdf&NVSID=" + sid) + "'");
  std::string head = read_file(dir / "head.txt");
  // The line breaks on both sides make this a match of a whole header line, not of a part of one.
  EXPECT_NE(head.find("\r\nContent-type: application/pdf\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nContent-disposition: attachment; filename=nvcfg.pdf\r\n"), std::string::npos);
  EXPECT_NE(head.find("\r\nPragma: no-cache\r\n"), std::string::npos);
  // qpdf ends with 0 when it finds neither errors nor warnings; "echo" turns that exit code into
  // the text compared here.
  EXPECT_EQ(shell("qpdf --check '" + (dir / "print.pdf").string() + "' >/dev/null 2>&1; echo $?"), "0\n");
  std::string text = shell("pdftotext '" + (dir / "print.pdf").string() + "' - 2>&1");
  EXPECT_NE(text.find("PDF ONE"), std::string::npos) << text;
  EXPECT_NE(text.find("PDF TWO"), std::string::npos);
  EXPECT_EQ(text.find("HTML ONE"), std::string::npos);
  // "pdf1" and "pdf2" draw one page each. pdfinfo pads its columns with spaces, which "tr -s"
  // squeezes to one.
  EXPECT_EQ(shell("pdfinfo '" + (dir / "print.pdf").string() + "' | grep '^Pages:' | tr -s ' '"), "Pages: 2\n");
}

TEST_F(WebProducers, PrintRefusals) {
  std::string sid = ready_session();
  std::string nologin = session_create(*sessions)->id;
  // "NVSID" must come last: before another variable the id is not found.
  EXPECT_EQ(get("/pdfprint?NVSID=" + sid + "&filename=nvcfg.pdf").status, 404);
  // The id is last here and is found, so the missing file name alone causes the refusal.
  EXPECT_EQ(get("/pdfprint?NVSID=" + sid).status, 404);  // no file name
  EXPECT_EQ(get("/print?NVSID=" + nologin).status, 404);
  EXPECT_EQ(get("/print?NVSID=").status, 404);
  EXPECT_EQ(get("/print").status, 404);
  // The application named by "print_for_task" has no navigator.
  session_find(*sessions, sid)->variables.set("print_for_task", "nosuch");
  EXPECT_EQ(get("/print?NVSID=" + sid).status, 404);
  session_find(*sessions, sid)->variables.set("print_for_task", "");
  EXPECT_EQ(get("/print?NVSID=" + sid).status, 404);  // "nvcfg" by default, none here
}

}  // namespace

namespace {

// Set as a page's "available" callback; the 0 keeps that page out of the selection tables, of
// "select all" and of the print.
int unavailable(navigator_page*) { return 0; }

// The configuration application's part for the selection: 27 HTML pages,
// one unavailable, two PDF pages, and the three selection pages.
void selection_pages(request_ctx* ctx) {
  navigator* nav = ctx->nav;
  navigator_add_page(nav, navigator_page_new("top", "top", "test", nullptr, nullptr, 0));
  // 27 pages are two full tables of 13 and one entry more, so the last table tests the remainder.
  // All carry the text "PRINTED", so counting that word in a print counts the pages.
  for (int i = 1; i <= 27; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "p%02d", i);
    navigator_add_page(nav, navigator_page_new(name, name, "test", "PRINTED", build_label, 1));
    navigator_add_subpage(nav, "top", name);
    // The unavailable page sits among the first entries. If it were counted, there would be 28
    // entries and the tables would read "13 13 2".
    if (i == 3) {
      navigator_add_page(nav, navigator_page_new("hidden", "hidden", "test", "HIDDEN", build_label, 1));
      navigator_find_page(nav, "hidden")->available = unavailable;
      navigator_add_subpage(nav, "top", "hidden");
    }
  }
  for (const char* name : {"pd1", "pd2"}) {
    // These pages have no PDF callback: the tests list them for selection but do not print them.
    navigator_add_page(nav, navigator_page_new(name, name, "test", "PDF", nullptr, 2));
    navigator_add_subpage(nav, "top", name);
  }
  // This call adds the selection pages to the navigator under fixed names; the loop after it links
  // them below "top".
  print_selection_add_pages(nav);
  for (const char* name : {"page_print_html", "page_print_pdf", "page_print_html_pdf"})
    navigator_add_subpage(nav, "top", name);
}

class WebPrintSelection : public WebKernel {
 protected:
  void declare() override {
    pbx_texts.load("pbx", "en");
    web_set_loc_table(&pbx_texts);
    ASSERT_EQ(wsx_login(), 0);
    ASSERT_EQ(wsx_print(), 0);
    static const wsx_app app{.name = "nvcfg", .tables = {}, .build_tree = selection_pages};
    ASSERT_EQ(wsx_app_declare(app), 0);
    add_user("anna", "secret");
    sid = session_of("anna", "secret");
    // The first page is kept because send() takes "cur_page" and "post_cookie" from it.
    page = get("/nvcfg?NVSID=" + sid, "-A 'Mozilla/5.0 (X11) Chrome/120.0'");
  }
  // Posts as the form of the last page would and stores the reply for the next call, so calls
  // build on one another in order. A reply fetched with get() in between, such as a print, does
  // not replace the stored page.
  reply send(const std::string& fields) {
    page = post(
        "/nvcfg?NVSID=" + sid,
        "cur_page=" + field(page.body, "cur_page") + "&post_cookie=" + field(page.body, "post_cookie") + "&" + fields,
        "-A 'Mozilla/5.0 (X11) Chrome/120.0'");
    return page;
  }
  // Entries (check boxes) of each selection table of a mode, in order.
  static std::string tables(const reply& r, const std::string& suffix) {
    // Tables are numbered from 1, and the loop stops at the first missing number, so a page
    // without tables gives "". The closing quote in the searched name keeps table 1 from matching
    // table 10.
    std::string out;
    for (int t = 1;; ++t) {
      std::size_t at = r.body.find("name=\"pp_" + suffix + "_" + std::to_string(t) + "\"");
      if (at == std::string::npos) break;
      // A table's part ends where the next table's name begins. The last one runs to the end of
      // the body, so check boxes after it would be counted too.
      std::size_t end = r.body.find("name=\"pp_" + suffix + "_" + std::to_string(t + 1) + "\"", at);
      std::string part = r.body.substr(at, end == std::string::npos ? std::string::npos : end - at);
      int n = 0;
      for (std::size_t k = part.find("type=\"checkbox\""); k != std::string::npos;
           k = part.find("type=\"checkbox\"", k + 1))
        ++n;
      (out += out.empty() ? "" : " ") += std::to_string(n);
    }
    return out;
  }
  // web_set_loc_table was given the address of the member pbx_texts, so it is reset before the
  // fixture is destroyed. The base class goes first, while the texts are still set.
  void TearDown() override {
    WebKernel::TearDown();
    web_set_loc_table(nullptr);
  }
  navigator* nav() { return static_cast<navigator*>(session_get_task(*session_find(*sessions, sid), "nvcfg", 1)); }
  loc_table pbx_texts;
  std::string sid;
  reply page;
};

// 27 pages of the mode give tables of 13, 13 and 1 entries; the selection
// lists the first level only, but a selected sub-page is printed too.
TEST_F(WebPrintSelection, TablesOfThirteenSelectAllAndPrint) {
  reply html = send("jump_page=page_print_html");
  EXPECT_EQ(tables(html, "html"), "13 13 1") << html.body;
  EXPECT_EQ(html.body.find("HIDDEN"), std::string::npos);
  EXPECT_EQ(html.body.find("The pages are printed into one PDF file"), std::string::npos);  // no hint for Chromium
  EXPECT_NE(html.body.find("open_print_window(&#39;/print?NVSID=" + sid + "&#39;)"), std::string::npos);
  // Nothing in this fixture sets the variable; opening the selection page does, and "/print" reads
  // it to find the navigator.
  EXPECT_EQ(session_find(*sessions, sid)->variables.get_or_empty("print_for_task"), std::string("nvcfg"));
  send("sel_all_html=1");
  // p27 is the single entry of the third table, so "select all" reaches past the first one. The
  // unavailable page and the PDF page stay unset, which reads as "" and not as "0".
  EXPECT_EQ(navigator_var(nav(), "print_page_p27"), "1");
  EXPECT_EQ(navigator_var(nav(), "print_page_hidden"), "");
  EXPECT_EQ(navigator_var(nav(), "print_page_pd1"), "");
  send("print_page_p05=0");
  EXPECT_EQ(navigator_var(nav(), "print_page_p05"), "0");
  EXPECT_EQ(navigator_var(nav(), "print_page_p06"), "1");
  reply printed = get("/print?NVSID=" + sid);
  std::size_t count = 0;
  for (std::size_t k = printed.body.find("PRINTED"); k != std::string::npos; k = printed.body.find("PRINTED", k + 1))
    ++count;
  // 27 selected pages less p05 are 26; the unavailable page adds none.
  EXPECT_EQ(count, 26u);
  send("sel_none_html=1");
  EXPECT_EQ(navigator_var(nav(), "print_page_p27"), "0");
}

// The PDF selection with its hint and link; the combined page shows only the
// HTML selection on a pool without "has_systel".
TEST_F(WebPrintSelection, PdfSelectionAndTheCombinedPage) {
  reply pdf = send("jump_page=page_print_pdf");
  EXPECT_EQ(tables(pdf, "pdf"), "2");
  EXPECT_NE(pdf.body.find("The pages are printed into one PDF file"), std::string::npos);
  // The ampersand is written as a JavaScript escape inside the attribute, and "NVSID" comes last,
  // as "/pdfprint" requires.
  EXPECT_NE(pdf.body.find("open_print_window(&#39;/pdfprint?filename=nvcfg.pdf\\x26NVSID=" + sid + "&#39;)"),
            std::string::npos)
      << pdf.body;
  reply both = send("jump_page=page_print_html_pdf");
  EXPECT_EQ(tables(both, "html"), "13 13 1");
  EXPECT_EQ(tables(both, "pdf"), "");
  // Mode 0 stands for both selections, 1 for HTML and 2 for PDF. The 0 differs from the page kind
  // 0 used above, whose pages have neither a builder nor a PDF callback.
  EXPECT_STREQ(print_selection_page_for(0), "page_print_html_pdf");
  EXPECT_STREQ(print_selection_page_for(1), "page_print_html");
  EXPECT_STREQ(print_selection_page_for(2), "page_print_pdf");
}

}  // namespace
