// The download application "/download": sends the file that a page of
// another application produces as an attachment. It finds the session's
// navigator of the owning application (the session variable "dl_for_task",
// default "nvcfg") and calls the page's download producer.
#include <memory>
#include <string>

#include "platform/sfl/sfl_text.h"
#include "platform/websrv/websrv.h"
#include "server/core/session_manager.h"
#include "server/webapps/producers.h"
#include "server/webapps/webapps.h"
#include "server/webapps/wsx_frame.h"
#include "server/webui/browser.h"
#include "server/webui/navigator.h"

namespace nv {

namespace {

// The request in progress (one at a time: the agent has one thread).
std::unique_ptr<producer_request> current;

void request_step(smt_thread* t) {
  current = producer_request_decode(t, "WSX_DOWNLOAD", "dl_for_task", session_id_to_amp);
  if (!current) return;
  producer_request& r = *current;
  navigator* nav = r.nav;
  // 1. the optional arguments
  for (const char* p : {"p1", "p2"}) {
    std::string var = std::string("download_") + p;
    if (const sfl_symbol* s = sfl_symtab_find(r.query, p))
      nav->variables.set(var, s->value);
    else
      nav->variables.remove(var);
  }
  // 2. the file
  const sfl_symbol* page_name = sfl_symtab_find(r.query, "page");
  const sfl_symbol* filename = sfl_symtab_find(r.query, "filename");
  const sfl_symbol* mimetype = sfl_symtab_find(r.query, "mimetype");
  navigator_page* page = page_name ? navigator_find_page(nav, page_name->value) : nullptr;
  std::string name = filename ? attachment_name(filename->value) : std::string();
  if (!page || (!page->download && !page->download_job) || name.empty() || !mimetype ||
      !mimetype_valid(mimetype->value)) {
    xi_wsx_post_error(r.reply, XI_REPLY_NOT_FOUND);
    current.reset();
    return;
  }
  safe_string out = reply_buffer_new();
  out.append("Pragma: no-cache\n");
  if (!browser_is_msie_pre6(nav->browser_kind)) {
    out.append("Cache-Control: no-cache, must-revalidate\n");
    out.append("Expires: Mon, 26 Jul 1997 05:00:00 GMT\n");
  }
  out.append("Content-disposition: attachment; filename=");
  out.append(name);
  out.append("\n");
  out.append("Content-Type: ");
  out.append(mimetype->value);
  out.append("\n\n");
  // 3. A job producer writes on the worker pool.
  if (page->download_job) {
    if (page_download_step step = page->download_job(page)) {
      producer_post(t, r.reply, "WSX_DOWNLOAD", out.detach(), [step = std::move(step)](safe_string& body) {
        std::string text;
        step(text);
        body.append(text);
      });
      current.reset();
      return;
    }
  } else {
    navigator_page_download(page, out);
  }
  xi_wsx_post_bin_pointer(r.reply, out.detach());
  // 5.
  current.reset();
}

}  // namespace

int wsx_download() {
  static const smt_dialog dialog{
      .init = {[](smt_thread*) {
        xi_wsx_post_install(smt_queue_of("smthttp", "main"), nullptr, "download", "wsx_download");
      }},
      .states = {{"ready", {{"WSX_REQBIN", {request_step}, ""}, {producer_done_event, {producer_answer}, ""}}},
                 {"defaults",
                  {{"SHUTDOWN",
                    {[](smt_thread* t) {
                      current.reset();
                      smt_thread_end(t);
                    }},
                    ""}}}}};
  return wsx_agent_declare("wsx_download", dialog, {producer_done_event});
}

}  // namespace nv
