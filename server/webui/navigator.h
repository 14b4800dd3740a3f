// The page navigator of one session and web application: its pages, the
// page shown and the page to go to, page state variables, three history
// lists (back, return, forward), named data, the page form and the message
// log. The page record is the contract between the toolkit and the
// applications: its callbacks build the page and react to posted data.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/core/msg_log.h"
#include "server/core/prop_list.h"
#include "server/webui/web_form.h"

namespace nv {

struct session_object;
struct navigator;
struct navigator_page;

using page_fn = void (*)(navigator_page* page);
using page_build_fn = int (*)(navigator_page* page, web_form* form);
using page_print_view_fn = void* (*)(navigator_page* page, web_form* form);
using page_print_pdf_fn = void (*)(navigator_page* page, void* argument);
using page_download_fn = int (*)(navigator_page* page, safe_string& out);
using page_available_fn = int (*)(navigator_page* page);

struct pdf_doc;
// Producers split for the worker pool: called on the kernel thread, the job
// function copies what its page needs of the navigator and the server and
// returns the write step, which owns that copy and runs on a worker thread
// (an empty step: nothing to produce).
using page_pdf_step = std::function<void(pdf_doc& doc)>;
using page_download_step = std::function<void(std::string& out)>;
using page_print_pdf_job_fn = page_pdf_step (*)(navigator_page* page);
using page_download_job_fn = page_download_step (*)(navigator_page* page);

struct navigator_page {
  std::string name;
  std::string style_name;
  std::string title;
  page_fn enter = nullptr;
  page_fn before_post = nullptr;
  page_fn after_post = nullptr;
  page_print_view_fn print_view = nullptr;
  page_print_pdf_fn print_pdf = nullptr;
  page_download_fn download = nullptr;
  page_print_pdf_job_fn print_pdf_job = nullptr;  // in place of print_pdf
  page_download_job_fn download_job = nullptr;    // in place of download
  page_available_fn available = nullptr;
  page_build_fn build = nullptr;
  navigator* nav = nullptr;
  std::vector<std::pair<std::string, std::string>> texts;
  std::vector<std::string> children;
  std::optional<std::string> parent;
  const void* data = nullptr;  // the application's: its menu group text
  const void* decl = nullptr;  // the application's: the declaration the page was built from
  int print_kind = 0;
  // The page's form posts characters Latin-9 lacks as their numeric
  // character references (as an application that keeps references does):
  // a page whose fields store UTF-8, or refuse what Latin-9 lacks.
  bool keeps_references = false;
};

enum { HISTORY_BACK = 0, HISTORY_RETURN = 1, HISTORY_FORWARD = 2 };
constexpr std::size_t navigator_history_max = 10;

struct navigator_datum {
  std::string name;
  void* pointer = nullptr;
  void (*destroy)(void*) = nullptr;
};

struct navigator {
  navigator();
  ~navigator();
  navigator(const navigator&) = delete;
  navigator& operator=(const navigator&) = delete;

  std::optional<std::string> current;
  std::optional<std::string> pending;
  int browser_kind = -1;
  std::unique_ptr<web_form> form;
  std::vector<std::unique_ptr<navigator_page>> pages;
  prop_list variables;
  std::deque<std::string> history[3];
  int jump_direction = -1;
  std::vector<navigator_datum> data;
  session_object* session = nullptr;
  msg_log log;
};

std::unique_ptr<navigator> navigator_new();
void navigator_free(std::unique_ptr<navigator>& nav);
void navigator_clear_pages(navigator* nav);
int navigator_add_page(navigator* nav, std::unique_ptr<navigator_page> page);
navigator_page* navigator_find_page(const navigator* nav, std::string_view name);
void navigator_add_subpage(navigator* nav, std::string_view parent, std::string_view child);
void navigator_page_add_child(navigator_page* page, std::string_view child);
int navigator_jump(navigator* nav, std::string_view name, int direction);
int navigator_apply_jump(navigator* nav);
int navigator_set_current(navigator* nav, std::string_view name);
int navigator_page_changed(const navigator* nav);
int navigator_history_push(navigator* nav, std::string_view name, int list);
// The newest name of the list (empty optional for an empty list).
std::optional<std::string> navigator_history_pop(navigator* nav, int list);
int navigator_history_clear(navigator* nav, int list);
void* navigator_get_data(const navigator* nav, std::string_view name);
int navigator_set_data(navigator* nav, std::string_view name, void* pointer, void (*destroy)(void*));
// A navigator variable's text ("" when absent).
std::string navigator_var(const navigator* nav, std::string_view name);
void navigator_set_var(navigator* nav, std::string_view name, std::string_view value);

std::unique_ptr<navigator_page> navigator_page_new(std::string_view name, std::string_view title,
                                                   std::string_view style_name, const void* data, page_build_fn build,
                                                   int print_kind);
void navigator_page_set_title(navigator_page* page, std::string_view text);
int navigator_page_set_text(navigator_page* page, std::string_view name, std::string_view text);
const std::string& navigator_page_get_text(const navigator_page* page, std::string_view name);
int navigator_page_build(navigator_page* page);
void navigator_page_enter(navigator_page* page);
void navigator_page_before_post(navigator_page* page);
void navigator_page_after_post(navigator_page* page);
void navigator_page_print_pdf(navigator_page* page, void* argument);
void* navigator_page_build_print(navigator_page* page);
int navigator_page_download(navigator_page* page, safe_string& out);
int navigator_page_available(navigator_page* page);
std::optional<std::string> navigator_page_sibling(const navigator_page* page, int direction);
std::optional<std::string> navigator_page_first_child(const navigator_page* page);

}  // namespace nv
