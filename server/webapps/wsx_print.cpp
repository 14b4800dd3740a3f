// The print application, registered for "/print" and "/pdfprint": prints
// the selected pages of another application's page tree (the session
// variable "print_for_task", default "nvcfg"). "/print" renders every
// selected page of the HTML print kind one below the other as a print view;
// "/pdfprint" runs the PDF producers of the selected pages of the PDF print
// kind into one PDF document sent as an attachment.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/websrv/websrv.h"
#include "server/core/text_log.h"
#include "server/webapps/print_selection.h"
#include "server/webapps/producers.h"
#include "server/webapps/webapps.h"
#include "server/webapps/wsx_frame.h"
#include "server/webui/navigator.h"
#include "server/webui/pdf_doc.h"
#include "server/webui/web_form.h"

namespace nv {

namespace {

std::unique_ptr<producer_request> current;

// The page and its subtree, depth-first: the page, then each child's subtree
// in order.
void walk(navigator* nav, const std::string& name, const std::function<void(navigator_page*)>& visit, int depth = 0) {
  navigator_page* page = navigator_find_page(nav, name);
  if (!page || depth > 64) return;
  visit(page);
  std::vector<std::string> children = page->children;
  for (const std::string& child : children) walk(nav, child, visit, depth + 1);
}

bool selected(navigator* nav, const navigator_page* page) {
  return navigator_var(nav, print_selection_variable(page->name)).starts_with('1');
}

void print_html(producer_request& r, safe_string& out) {
  navigator* nav = r.nav;
  out.append("Pragma: no-cache\n");
  out.append("Cache-Control: no-cache, must-revalidate\n");
  out.append("Expires: Mon, 26 Jul 1997 05:00:00 GMT\n");
  out.append("Content-Type: text/html; charset=iso-8859-15\n");
  out.append("\n");
  out.append(
      "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-15\"><title></title>"
      "<link rel=\"stylesheet\" type=\"text/css\" href=\"/lib/styles_base.css\">"
      "<link rel=\"stylesheet\" type=\"text/css\" href=\"/lib/styles_print.css\">"
      "<script language=\"JavaScript\" src=\"/lib/jsfuncs.js\" type=\"text/javascript\"></script></head>"
      "<body marginwidth=\"0\" marginheight=\"0\" topmargin=\"0\" leftmargin=\"0\" bgcolor=\"#ffffff\">");
  // The print form stands in for the navigator's own form while printing.
  std::unique_ptr<web_form> print_form = form_new(nav);
  print_form->print_mode = 1;
  std::swap(nav->form, print_form);
  walk(nav, "top", [&](navigator_page* page) {
    if (page->print_kind != 1 || !selected(nav, page)) return;
    log_printf("printing page %s\n", page->name.c_str());
    web_form* form = nav->form.get();
    navigator_page_build(page);
    form_load_widget_values(form);
    html_ptr rendered = form_render_mainform(form, "");
    html_node_render(*rendered, out);
    rendered.reset();
    form_clear(form);
  });
  out.append("</body></html>");
  std::swap(nav->form, print_form);
  form_free(print_form);
}

// The PDF: each selected page's part in page order. Pages with a job
// producer are gathered here and laid out on the worker pool; a selected
// page with only the kernel-side producer makes the whole document be
// written here, as one.
bool print_pdf(smt_thread* t, producer_request& r) {
  navigator* nav = r.nav;
  const sfl_symbol* requested = sfl_symtab_find(r.query, "filename");
  std::string name = requested ? attachment_name(requested->value) : std::string();
  if (name.empty()) return false;
  std::string head =
      "Content-type: application/pdf\n"
      "Pragma: no-cache\n"
      "Cache-Control: no-cache, must-revalidate\n"
      "Expires: Mon, 26 Jul 1997 05:00:00 GMT\n"
      "Content-disposition: attachment; filename=" +
      name + "\n\n";
  std::vector<page_pdf_step> parts;
  bool on_pool = true;
  walk(nav, "top", [&](navigator_page* page) {
    if (page->print_kind != 2 || !selected(nav, page)) return;
    if (page->print_pdf_job) {
      if (page_pdf_step step = page->print_pdf_job(page)) parts.push_back(std::move(step));
    } else if (page->print_pdf) {
      on_pool = false;
      parts.push_back([page](pdf_doc& doc) { navigator_page_print_pdf(page, &doc); });
    }
  });
  auto write = [parts = std::move(parts)](safe_string& out) {
    std::unique_ptr<pdf_doc> doc = pdf_doc_new(&out);
    pdf_set_unit(*doc, pdf_unit_mm);
    pdf_set_font(*doc, 10, "Helvetica");
    for (const page_pdf_step& part : parts) part(*doc);
    pdf_finish(*doc);
    pdf_doc_free(doc);
  };
  if (on_pool) {
    producer_post(t, r.reply, "WSX_PRINT", std::move(head), std::move(write));
    return true;
  }
  safe_string out = reply_buffer_new();
  out.append(head);
  write(out);
  log_printf("length: %i\n", static_cast<int>(out.length()));
  xi_wsx_post_bin_pointer(r.reply, out.detach());
  return true;
}

void request_step(smt_thread* t) {
  current = producer_request_decode(t, "WSX_PRINT", "print_for_task", session_id_to_end);
  if (!current) return;
  producer_request& r = *current;
  bool ok = true;
  if (r.path == "/print") {
    safe_string out = reply_buffer_new();
    print_html(r, out);
    log_printf("length: %i\n", static_cast<int>(out.length()));
    xi_wsx_post_bin_pointer(r.reply, out.detach());
  } else {
    ok = r.path == "/pdfprint" && print_pdf(t, r);
  }
  if (!ok) xi_wsx_post_error(r.reply, XI_REPLY_NOT_FOUND);
  current.reset();
}

}  // namespace

int wsx_print() {
  static const smt_dialog dialog{
      .init = {[](smt_thread*) {
        smt_qid http = smt_queue_of("smthttp", "main");
        xi_wsx_post_install(http, nullptr, "print", "wsx_print");
        xi_wsx_post_install(http, nullptr, "pdfprint", "wsx_print");
      }},
      .states = {{"ready", {{"WSX_REQBIN", {request_step}, ""}, {producer_done_event, {producer_answer}, ""}}},
                 {"defaults",
                  {{"SHUTDOWN",
                    {[](smt_thread* t) {
                      current.reset();
                      smt_thread_end(t);
                    }},
                    ""}}}}};
  return wsx_agent_declare("wsx_print", dialog, {producer_done_event});
}

}  // namespace nv
