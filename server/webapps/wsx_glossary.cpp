// The glossary and help application "/glossary": one help topic at a time
// with links to the topics it mentions, a back button over the last five
// topics and a contents page listing every topic under its initial letter.
// The help table is read from the help file of the OEM variant at thread
// start; with "debug:glossary" set it is read again every ten seconds.
#include <cctype>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include "server/core/settings.h"
#include "server/webapps/webapps.h"
#include "server/webapps/wsx_frame.h"
#include "server/webui/button.h"
#include "server/webui/grid.h"
#include "server/webui/navigator.h"
#include "server/webui/smarttext.h"
#include "server/webui/web_form.h"

namespace nv {

namespace {

// The history keeps this many topics at most; history_push drops the oldest entry to make room, so
// going back works for the last five steps and no further.
constexpr std::size_t history_max = 5;

// One table shared by the navigators of this application. It is made by the thread start, reloaded
// in place by load_help and freed by the terminate hook; histories only borrow a pointer to it.
std::unique_ptr<glos_table> help;

const char* text(const char* key) { return wsx_text("glossary", key); }

// The topic history of a navigator (navigator data "glos").
struct glos_history {
  // Topics and scrolls run in parallel: entry i of one belongs to entry i of the other, so they
  // must be pushed and popped together.
  std::deque<std::string> topics;
  std::deque<long> scrolls;
  const glos_table* table = nullptr;  // the help table, set for each build
  // Holds the resolved name and not the requested one, and is empty when the topic was not found.
  // reference_link compares against it.
  std::string shown;                  // the topic now shown
  int link_counter = 0;
};

// Null until build_tree has attached the history, so callers check the result.
glos_history* history_of(navigator* nav) { return static_cast<glos_history*>(navigator_get_data(nav, "glos")); }

// With A, B, C, D and E stored, pushing F removes A and leaves B to F, with the scroll positions
// moved along in step.
void history_push(glos_history* h, const std::string& topic, long scroll) {
  if (h->topics.size() >= history_max) {
    h->topics.pop_front();
    h->scrolls.pop_front();
  }
  h->topics.push_back(topic);
  h->scrolls.push_back(scroll);
}

// Needs the table object to exist, which the thread start ensures by making it first. The alarm
// reloads into the same object, so the pointer held by a history stays valid.
void load_help() {
  // A missing help file leaves the table empty: the contents show no topic.
  help->load(pbx_family_text_prefix(), ui_language());
}

// ---- clicks --------------------------------------------------------------------

void open_topic(navigator* nav, void* user) {
  glos_history* h = history_of(nav);
  if (!h || !user) return;
  // The topic being left must be saved with its scroll position before the two variables are
  // overwritten below, or the back button would lead to the new topic itself.
  history_push(h, navigator_var(nav, "topic"), nav->variables.get_int("scroll_y"));
  nav->variables.set("scroll_y", "0");
  nav->variables.set("topic", static_cast<const char*>(user));
}

// Undoes one open_topic: the newest entry becomes the current topic and scroll position and leaves
// the history. The topic being left is not stored, so there is no way forward again.
void go_back(navigator* nav, void*) {
  glos_history* h = history_of(nav);
  if (!h || h->topics.empty()) return;
  nav->variables.set("topic", h->topics.back());
  nav->variables.set_int("scroll_y", h->scrolls.back());
  h->topics.pop_back();
  h->scrolls.pop_back();
}

// The button gets its own copy of the topic because the click comes in a later request, when the
// caller's string may be gone. The button then owns that copy, and open_topic only reads it.
visual_button* topic_link(web_form* form, const char* class_style, const std::string& caption, const std::string& name,
                          const std::string& topic) {
  visual_button* b = visual_button_new(form, {.class_style = class_style,
                                              .text = caption.c_str(),
                                              .name = name.c_str(),
                                              .click = open_topic,
                                              .user = ::strdup(topic.c_str())});
  visual_button_own_user_data(b);
  return b;
}

bool same_topic(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  // Compares byte by byte without regard to case, so "Hold" equals "HOLD". The cast keeps bytes
  // above 127 from reaching tolower as negative values, which it does not allow.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The reference callback of the topic text: a link for a reference to
// another topic.
visual_object* reference_link(web_form* form, void* data, const char* phrase) {
  auto* h = static_cast<glos_history*>(data);
  std::string resolved;
  // The comparison uses the resolved name, so another spelling or alias of the shown topic gets no
  // link to itself either. An unknown phrase gets none.
  if (!h->table || !h->table->resolve(phrase, &resolved) || same_topic(resolved, h->shown)) return nullptr;
  // The link carries the phrase as written; build_glossary resolves it again when the topic is
  // opened.
  return topic_link(form, "helplink", phrase, "glos_" + std::to_string(h->link_counter++), phrase);
}

// ---- the page --------------------------------------------------------------------

int build_glossary(navigator_page*, web_form* form) {
  navigator* nav = form->nav;
  glos_history* h = history_of(nav);
  if (!h) return 0;
  // 1.
  visual_grid* grid = visual_grid_new(form, nullptr, -100, "help");
  // 2. the topic
  h->table = help.get();
  // A navigator without a topic asks for the help topic "error".
  std::string topic = navigator_var(nav, "topic").empty() ? std::string("error") : navigator_var(nav, "topic");
  std::string resolved;
  // A null body means the topic is unknown. The page then has an empty heading and falls through
  // to the contents list instead of failing.
  const char* body = h->table ? h->table->resolve(topic, &resolved) : nullptr;
  h->shown = body ? resolved : std::string();
  bool contents = topic == "contents";
  // 3. back, topic, contents
  grid_row* row = visual_grid_add_row(grid);
  visual_object* back = nullptr;
  // Without history an empty container takes the button's cell, so the title row keeps its three
  // columns.
  if (!h->topics.empty())
    back = visual_button_new(form, {.class_style = "imgbtn",
                                    .image = "/images/back_off.gif",
                                    .hover_image = "/images/back_on.gif",
                                    .name = "nav_back",
                                    .click = go_back});
  else
    back = visual_container_new(form, nullptr, nullptr);
  visual_grid_add_cell(grid, row, 40, 30, 1, 1, 0, back, "title");
  visual_grid_add_cell(grid, row, -1, -1, 1, 1, 0,
                       visual_label_new(form, "topic", contents ? std::string(text("text_glossary")) : h->shown, false),
                       "title");
  // Contents is opened like a topic, through open_topic, so the topic left behind goes onto the
  // history and the back button returns to it.
  visual_button* open_contents = visual_button_new(form, {.class_style = "pushbtn",
                                                          .kind = 1,
                                                          .text = text("text_contents"),
                                                          .image = "/images/glossary_content.gif",
                                                          .name = "nav_contents",
                                                          .click = open_topic,
                                                          .user = ::strdup("contents")});
  visual_button_own_user_data(open_contents);
  visual_grid_add_cell(grid, row, -1, -1, 1, 1, 0, open_contents, "title");
  // 4. the text
  if (body && !contents) {
    // Restarting the count gives the links the same names, "glos_0", "glos_1" and so on, whenever
    // the same text is built again, so a click posted from the last page finds its button.
    h->link_counter = 0;
    row = visual_grid_add_row(grid);
    visual_grid_add_cell(grid, row, -1, -1, 3, 1, 0, visual_smarttext_new(form, "glossary", body, reference_link, h),
                         "helptext");
    row = visual_grid_add_row(grid);
    visual_grid_add_cell(grid, row, -1, -1, 3, 1, 0, visual_label_new(form, nullptr, "", false), nullptr);
    row = visual_grid_add_row(grid);
    visual_grid_add_cell(grid, row, -1, -1, 3, 1, 0,
                         visual_smarttext_new(form, "legal", text("text_feature_legal"), nullptr, nullptr), nullptr);
    form_add_widget(form, grid);
    return 1;
  }
  // 5. the contents, grouped by the upper-cased first letter
  std::vector<std::string> topics = h->table ? h->table->topic_list() : std::vector<std::string>();
  visual_container* group = nullptr;
  // No upper-cased byte equals -1, so the first topic opens a group.
  int letter = -1;
  for (std::size_t i = 0; i < topics.size(); ++i) {
    const std::string& name = topics[i];
    int first = name.empty() ? 0 : std::toupper(static_cast<unsigned char>(name[0]));
    // A heading is made whenever the letter changes from one topic to the next: "Alarm", "answer",
    // "Busy" give A with two links and B with one. This relies on the list being ordered by that
    // letter; otherwise a letter would appear more than once.
    if (!group || first != letter) {
      letter = first;
      row = visual_grid_add_row(grid);
      visual_grid_add_cell(grid, row, -1, -1, 1, 1, 0,
                           visual_label_new(form, "helpletter", std::string(1, static_cast<char>(first)), false),
                           "helpletter");
      group = visual_container_new(form, nullptr, nullptr);
      visual_grid_add_cell(grid, row, -1, -1, 2, 1, 0, group, "helptext");
    }
    visual_container_add(
        group, topic_link(form, "helplink@display:block;width:100%", name, "glos_" + std::to_string(i), name));
  }
  form_add_widget(form, grid);
  return 1;
}

void build_tree(request_ctx* ctx) {
  navigator* nav = ctx->nav;
  navigator_add_page(nav, navigator_page_new("top", text("page_top"), "glossary", nullptr, build_glossary, 0));
  // The hook also runs when the tree is rebuilt, so an existing history is kept. The navigator
  // gets the deleter along with a new one.
  if (!history_of(nav)) {
    auto* h = new glos_history;
    navigator_set_data(nav, "glos", h, [](void* p) { delete static_cast<glos_history*>(p); });
  }
}

// A requested topic: the shown one goes onto the history first.
void take_topic(request_ctx* ctx) {
  const char* topic = request_var(ctx, "topic");
  // A request without the variable, such as a plain click, leaves the current topic alone.
  if (!topic) return;
  navigator* nav = ctx->nav;
  glos_history* h = history_of(nav);
  // On the first visit no topic is shown yet, so nothing is pushed and the page starts without a
  // back button.
  if (h && !navigator_var(nav, "topic").empty())
    history_push(h, navigator_var(nav, "topic"), nav->variables.get_int("scroll_y"));
  nav->variables.set("topic", topic);
}

}  // namespace

// The pointer is borrowed, and null before the thread start and after the shutdown, so callers
// must check it.
const glos_table* wsx_glossary_table() { return help.get(); }

int wsx_glossary() {
  static const wsx_app app{
      .name = "glossary",
      .access = wsx_access::login,
      .tables = {"glossary"},
      .ajax_new_navigator = true,
      .skip_return_jump = true,
      .timer = true,
      .thread_start =
          [] {
            // The table must be made before load_help, which uses it unchecked.
            help = std::make_unique<glos_table>();
            if (!help) return false;
            load_help();
            return true;
          },
      .on_ready =
          [](smt_thread* t) {
            // The setting is looked up once, when the thread becomes ready; changing it later does
            // not start or stop the reload clock.
            if (!settings_get("debug:glossary", "").empty()) smt_timer_post_clock(t->queue, 0, 1000, 0, "");
          },
      .on_alarm = load_help,
      .terminate = [] { help.reset(); },
      .build_tree = build_tree,
      .after_request_vars = take_topic,
      .own_steps = [](request_ctx* ctx, navigator_page*) { page_add_spacing(ctx); },
  };
  return wsx_app_declare(app);
}

}  // namespace nv
