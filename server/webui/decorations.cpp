/*
 * Builds the parts of a page around its content as widget trees that are rendered to HTML later.
 * The page menu, breadcrumb path and title bar read the navigator's pages and history while they
 * are built and link to pages through buttons whose click callback is menu_click_clear_return. The
 * message panel copies the log into labels when built and empties the log only when rendered, so
 * building and rendering must stay separate steps. The image link is a bare HTML node whose data
 * hangs on node.user and is written by its own render function. The directory helper stands apart
 * from the widgets.
 */
#include "server/webui/decorations.h"

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/sfl/sfl_text.h"
#include "server/core/lang_file.h"
#include "server/core/utilities.h"
#include "server/webui/button.h"
#include "server/webui/grid.h"
#include "server/webui/html_escape.h"
#include "server/webui/navigator.h"
#include "server/webui/web_form.h"

namespace nv {

namespace {

// The data behind an image link node, shared through node.user. The strings are copies, so the
// caller's pointers need not outlive html_image_link_new.
struct image_link {
  std::string text, href, name, hover, image;
  bool raw = false;
  char key = 0;
  int mode = 0;
};

// The cast is unchecked: use it only on nodes made by html_image_link_new. A node without user
// data gives null, which the setters and the renderer accept.
image_link* link_of(const html_node& n) { return static_cast<image_link*>(n.user.get()); }

void attr(safe_string& out, const char* name, const std::string& value) {
  out.append(" ");
  out.append(name);
  out.append("=\"");
  // The value is escaped here, so callers pass it unescaped; escaping it beforehand would do it
  // twice.
  out.append(html_escape_attr(name, value));
  out.append("\"");
}

void image_link_render(const html_node& node, safe_string& out) {
  const image_link* l = link_of(node);
  if (!l) return;
  // An anchor needs both the flag and an href. A link node with an empty href falls through to the
  // plain image and text below.
  if (node.flags & HN_END_TAG && !l->href.empty()) {
    char key = 0;
    // Raw text goes out exactly as given, so its caller must supply finished markup. Other text
    // passes through html_accel_text, which also reports the key marked by "~".
    std::string text = l->raw ? l->text : html_accel_text(l->text, true, &key);
    // A key marked in the text wins over the one set by html_image_link_set_accesskey.
    if (!key) key = l->key;
    out.append("<a");
    attr(out, "href", l->href);
    html_node_render_attrs(node, out);
    if (!l->hover.empty()) {
      // The script finds the image by this name, so it must match the name attribute written on
      // the img below. Values are escaped for script first and for the attribute in attr, because
      // the browser undoes the two in the opposite order.
      std::string img = js_escape("img_" + l->name);
      attr(out, "onmouseover", "btn_set_image('" + img + "', '" + js_escape(l->hover) + "')");
      attr(out, "onmouseout", "btn_set_image('" + img + "', '" + js_escape(l->image) + "')");
    }
    // Raw text yields no key of its own, so for it a key appears only when one was set with a mode
    // other than 0.
    if (key && (l->mode || !l->raw)) attr(out, "accesskey", std::string(1, key));
    out.append(">");
    if (!l->image.empty()) {
      out.append("<img alt=\"\" border=\"0\"");
      attr(out, "src", l->image);
      if (!l->name.empty()) attr(out, "name", "img_" + l->name);
      out.append(">");
    }
    out.append(text);
    out.append("</a>");
    return;
  }
  if (!l->image.empty()) {
    out.append("<img alt=\"\" border=\"0\"");
    attr(out, "src", l->image);
    if (!l->name.empty()) attr(out, "name", l->name);
    html_node_render_attrs(node, out);
    out.append(">");
  }
  std::string text;
  for (std::size_t i = 0; i < l->text.size(); ++i) {
    // Without an anchor there is no access key, so the marks are dropped: "Sa~ve" is written as
    // "Save".
    if (l->text[i] == '~') continue;
    text += l->text[i];
  }
  out.append(html_escape(text));
}

visual_html* raw_widget(web_form* form, const char* class_style, const std::string& markup) {
  return visual_html_raw(form, class_style, markup);
}

// Builds the page menu's children.
void build_menu(visual_pagemenu* m) {
  web_form* form = m->form;
  navigator* nav = form->nav;
  if (!nav || !m->root) return;
  // A rebuild starts from an empty container; otherwise each one would add another menu below the
  // old. With a null root the function has already returned and the children stay as they were.
  visual_container_remove_children(m, nullptr);
  visual_grid* body = visual_grid_new(form, "@width:100%", -1, nullptr);
  visual_grid_set_cellpadding(body, 1);
  visual_button* show_all = nullptr;
  visual_button* close_all = nullptr;
  // The two buttons exist only with expand set. The toggles that connect to them are made under
  // the same condition, so the pointers are not null there.
  if (m->expand) {
    visual_container* c = visual_container_new(form, nullptr, nullptr);
    show_all = visual_button_new(form, {.class_style = "pushbtn",
                                        .kind = 1,
                                        .text = loc_text(web_loc_table(), "ui_show_all"),
                                        .name = (m->name + "_showall").c_str()});
    close_all = visual_button_new(form, {.class_style = "pushbtn",
                                         .kind = 1,
                                         .text = loc_text(web_loc_table(), "ui_close_all"),
                                         .name = (m->name + "_closeall").c_str()});
    visual_set_ajax(show_all, true);
    visual_set_ajax(close_all, true);
    visual_container_add(c, show_all);
    visual_container_add(c, close_all);
    visual_grid_add_cell(body, visual_grid_add_row(body), -1, -1, 1, 1, 0, c, "pagemenu_expand");
  }
  // State of the walk over the child pages: section is the grid that takes the next entry, and
  // group is the name it was opened for, valid only while has_group is true.
  std::string group;
  bool has_group = false;
  bool section_open = false;
  visual_grid* section = nullptr;
  visual_button* toggle = nullptr;
  for (const std::string& child : m->root->children) {
    navigator_page* p = navigator_find_page(nav, child);
    if (!p || !navigator_page_available(p)) continue;
    // The page's data is read as its group name; null means the page has no group.
    const char* g = static_cast<const char*>(p->data);
    bool starts;
    // A section without a group never takes a second page. Pages with groups A, A, none, B give
    // the sections A (three pages) and B (one), while none, none, A give three sections.
    if (!section_open || !has_group)
      starts = true;
    else if (!g)
      starts = false;  // an ungrouped page stays in the section
    else
      starts = group != g;
    if (starts) {
      section_open = true;
      has_group = g != nullptr;
      group = g ? g : "";
      // Cleared so that a section without a group is not tied to the toggle of the group before
      // it.
      toggle = nullptr;
      if (g) {
        visual_object* header;
        if (m->expand) {
          // The whole menu name and group text: cut names would collide.
          std::string var = m->name + "_exp_" + g;
          toggle = visual_button_new(
              form, {.class_style = "group", .text = g, .image = "/images/tree_closed.gif", .name = var.c_str()});
          visual_button_make_toggle(toggle, var.c_str(), nullptr, "/images/tree_opened.gif");
          visual_set_ajax(toggle, true);
          // Show all and close all have no callback of their own: their "clicked" signal drives
          // each group's toggle, which in turn shows or hides its section.
          object_connect(show_all, "clicked", toggle, "set_toggled_on");
          object_connect(close_all, "clicked", toggle, "set_toggled_off");
          header = toggle;
        } else {
          header = raw_widget(form, "group", "<span class=\"group\">" + html_escape(g) + "</span>");
        }
        visual_grid_add_cell(body, visual_grid_add_row(body), -1, -1, 1, 1, 0, header, "group");
      }
      section = visual_grid_new(form, "@width:100%", -1, nullptr);
      if (toggle) {
        visual_set_ajax(section, true);
        // Sets the first visibility from the toggle's present state; the connection below only
        // reports later changes.
        visual_set_visible(section, visual_button_is_toggled(toggle) == 1);
        object_connect(toggle, "toggled", section, "set_visible");
      }
      visual_grid_add_cell(body, visual_grid_add_row(body), -1, -1, 1, 1, 0, section, nullptr);
    }
    grid_row* row = visual_grid_add_row(section);
    // The current page is a plain label, not a button, as there is nowhere to go.
    if (nav->current && *nav->current == p->name) {
      visual_label* l = visual_label_new(form, "currentpage@padding-left:16px", p->title, false);
      visual_grid_add_cell(section, row, -1, -1, 1, 1, 0, l, "currentpage");
      // Opens the section even if its toggle is closed, so that the user's place in the menu can
      // be seen.
      visual_set_visible(section, true);
    } else {
      // The temporary strings behind the c_str() calls live until the end of this statement, so
      // the button is made within it.
      visual_button* b = visual_button_new(form, {.class_style = "otherpage",
                                                  .text = p->title.c_str(),
                                                  .image = "/images/page.gif",
                                                  .name = ("goto_" + p->name).c_str(),
                                                  .target = p->name.c_str(),
                                                  .click = menu_click_clear_return});
      visual_grid_add_cell(section, row, -1, -1, 1, 1, 0, b, "otherpage");
    }
  }
  visual_container_add(m, body);
}

// Recurses before adding its own button, so the farthest ancestor comes first: for page C under B
// under A it adds "A / " and then "B / ". The page itself is not added here. It stops at a page
// with no parent or an unknown one, so the chain of parents must not form a loop.
void breadcrumb_add(visual_container* c, navigator* nav, const navigator_page* p) {
  if (!p || !p->parent) return;
  const navigator_page* parent = navigator_find_page(nav, *p->parent);
  if (!parent) return;
  breadcrumb_add(c, nav, parent);
  visual_button* b = visual_button_new(c->form, {.class_style = "navbutton",
                                                 .text = (parent->title + " / ").c_str(),
                                                 .name = ("hb_" + parent->name).c_str(),
                                                 .target = parent->name.c_str(),
                                                 .click = menu_click_clear_return});
  visual_container_add(c, b);
}

void errorlog_ok(navigator* nav, void* user) {
  // The user pointer is no address but the entry's id, put there by visual_errorlog_panel_new;
  // nothing has to be freed.
  if (nav) nav->log.remove(static_cast<int>(reinterpret_cast<std::intptr_t>(user)));
}

// The panel: the grid as rendered, then the shown messages leave the log
// (so a page whose build fails before rendering keeps them).
html_ptr errorlog_render(visual_object* w);

// Adds nothing to the grid; the panel is set up through visual_init instead of visual_grid_new so
// that it can be given errorlog_render.
class errorlog_grid : public visual_grid {};

}  // namespace

namespace {
html_ptr errorlog_render(visual_object* w) {
  html_ptr node = visual_grid_render(w);
  // While ajax_running is set the log is left alone, so its messages are still there for a later
  // full page.
  if (w->form && w->form->nav && !w->form->ajax_running) w->form->nav->log.purge();
  return node;
}
}  // namespace

void menu_click_clear_return(navigator* nav, void*) {
  if (nav) navigator_history_clear(nav, HISTORY_RETURN);
}

html_ptr html_image_link_new(const char* text, const char* name, const char* image, const char* hover_image,
                             const char* href, bool link) {
  // The node has no tag name; its output comes from image_link_render, set below.
  auto node = std::make_unique<html_node>(nullptr, link ? 1 : 0);
  auto l = std::make_shared<image_link>();
  l->text = text ? text : "";
  l->name = name ? name : "";
  l->image = image ? image : "";
  l->hover = hover_image ? hover_image : "";
  l->href = href ? href : "";
  node->user = l;
  node->render = image_link_render;
  return node;
}

void html_image_link_raw_text(html_node& node) {
  if (image_link* l = link_of(node)) l->raw = true;
}

void html_image_link_set_accesskey(html_node& node, char key, int mode) {
  if (image_link* l = link_of(node)) {
    l->key = key;
    l->mode = mode;
  }
}

void html_node_set_title(html_node& node, const char* text) { html_node_set_attr(node, "title", text ? text : ""); }

void visual_pagemenu::rebuild() { build_menu(this); }

visual_pagemenu* visual_pagemenu_new(navigator_page* root, web_form* form, const char* class_style, const char* name,
                                     int expand) {
  auto m = std::make_unique<visual_pagemenu>();
  m->root = root;
  // Both fields must be set before rebuild, which reads them; rebuild in turn needs the form that
  // visual_container_init_as attaches.
  m->expand = expand;
  visual_pagemenu* r = visual_container_init_as(std::move(m), form, class_style, name);
  if (r) {
    visual_set_ajax(r, true);
    r->rebuild();
  }
  return r;
}

visual_pagemenu* visual_pagemenu_new_from_parent(navigator_page* page, web_form* form, const char* class_style,
                                                 const char* name, int expand) {
  // Lists the page beside its siblings, since the menu shows the children of the parent. Without a
  // page or a known parent the root is null and the menu stays empty.
  navigator_page* parent = page && page->parent ? navigator_find_page(page->nav, *page->parent) : nullptr;
  return visual_pagemenu_new(parent, form, class_style, name, expand);
}

visual_container* visual_breadcrumb_new(navigator_page* page, web_form* form) {
  visual_container* c = visual_container_new(form, nullptr, nullptr);
  if (!c || !page) return c;
  breadcrumb_add(c, form->nav, page);
  // raw_widget takes markup, so the title has to be escaped here.
  visual_container_add(c, raw_widget(form, nullptr, html_escape(page->title)));
  return c;
}

// Lays out two rows: logo, caption and app widget in the first, subtitle and menu bar in the
// second, with the app widget reaching over both. The caption is a grid of its own, holding the
// history buttons and the path or title.
visual_object* visual_titlebar_new(navigator_page* page, web_form* form, const char* logo, const char* subtitle,
                                   visual_object* app_widget, visual_container** menubar, void*, int flags) {
  navigator* nav = form->nav;
  visual_grid* g = visual_grid_new(form, "title", -100, "layout");
  if (!g) return nullptr;
  visual_grid_set_cellpadding(g, 0);
  visual_grid_set_cellspacing(g, 0);
  grid_row* r1 = visual_grid_add_row(g);
  auto img = html_node_new("img", nullptr, nullptr, 0);
  html_node_set_attr(*img, "src", logo ? logo : "");
  html_node_set_attr(*img, "alt", "oem");
  visual_grid_add_cell(g, r1, 120, 25, 1, 1, 2, visual_html_new(form, nullptr, std::move(img)), "title_oem");
  visual_grid* caption = visual_grid_new(form, nullptr, -100, nullptr);
  visual_grid_set_cellpadding(caption, 0);
  visual_grid_set_cellspacing(caption, 0);
  grid_row* cr = visual_grid_add_row(caption);
  if (flags & TITLEBAR_HISTORY) {
    visual_object* back;
    // With no history a blank takes the button's place, so the 22 wide cell remains and the path
    // beside it does not shift.
    if (nav && !nav->history[HISTORY_BACK].empty()) {
      back = visual_button_new(form, {.class_style = "imgbtn",
                                      .image = "/images/back_off.gif",
                                      .hover_image = "/images/back_on.gif",
                                      .name = "nav_back",
                                      .target = "<",
                                      .click = menu_click_clear_return});
      visual_button_set_accesskey(back, 'y');
    } else {
      back = raw_widget(form, nullptr, "&nbsp;");
    }
    visual_grid_add_cell(caption, cr, 22, -1, 1, 1, 2, back, "title_history");
    visual_object* fwd;
    // TITLEBAR_FORWARD counts only together with TITLEBAR_HISTORY; without it the forward cell is
    // still added, but blank.
    if ((flags & TITLEBAR_FORWARD) && nav && !nav->history[HISTORY_FORWARD].empty()) {
      fwd = visual_button_new(form, {.class_style = "imgbtn",
                                     .image = "/images/forward_off.gif",
                                     .hover_image = "/images/forward_on.gif",
                                     .name = "nav_forward",
                                     .target = ">",
                                     .click = menu_click_clear_return});
      visual_button_set_accesskey(fwd, 'x');
    } else {
      fwd = raw_widget(form, nullptr, "&nbsp;");
    }
    visual_grid_add_cell(caption, cr, 22, -1, 1, 1, 2, fwd, "title_history");
  }
  visual_object* path = (flags & TITLEBAR_PATH) ? static_cast<visual_object*>(visual_breadcrumb_new(page, form))
                                                : raw_widget(form, nullptr, html_escape(page ? page->title : ""));
  visual_grid_add_cell(caption, cr, -1, 25, 1, 1, 2, path, "title_path");
  visual_grid_add_cell(g, r1, -1, -1, 1, 1, 2, caption, "title_caption");
  visual_grid_add_cell(g, r1, 60, 25, 1, 2, 0, app_widget, "title_app");
  grid_row* r2 = visual_grid_add_row(g);
  visual_object* sub;
  std::string st = subtitle ? subtitle : "";
  // The subtitle does double duty: a string containing "/images/", such as "/images/sub.gif",
  // becomes the source of an image, and other text is shown escaped.
  if (st.find("/images/") != std::string::npos) {
    auto si = html_node_new("img", nullptr, nullptr, 0);
    html_node_set_attr(*si, "src", st);
    html_node_set_attr(*si, "alt", "");
    sub = visual_html_new(form, nullptr, std::move(si));
  } else if (!st.empty()) {
    sub = raw_widget(form, "title_sub", html_escape(st));
  } else {
    sub = visual_label_new(form, nullptr, "", false);
  }
  visual_grid_add_cell(g, r2, 120, -1, 1, 1, 10, sub, "title_sub");
  visual_container* bar = visual_container_new(form, nullptr, "menubar");
  visual_grid_add_cell(g, r2, -1, -1, 1, 1, 0, bar, "title_menubar");
  // The bar is handed out empty for the caller to fill; it already sits in the grid, so it must
  // not be added elsewhere.
  if (menubar) *menubar = bar;
  return g;
}

visual_object* visual_errorlog_panel_new(navigator_page*, web_form* form, const char* class_style) {
  navigator* nav = form->nav;
  // An empty log gives no panel, so callers must expect null.
  if (!nav || nav->log.count() == 0) return nullptr;
  auto panel = std::make_unique<errorlog_grid>();
  panel->width = -100;
  visual_grid* g = visual_init(std::move(panel), nullptr, form, class_style, nullptr, nullptr, errorlog_render);
  if (!g) return nullptr;
  visual_grid* inner = visual_grid_new(form, nullptr, -100, nullptr);
  visual_grid_set_cellpadding(inner, 5);
  static const char* const images[] = {"/images/errlog_info.gif", "/images/errlog_error.gif",
                                       "/images/errlog_fatal.gif"};
  for (const msg_log_entry& e : nav->log.entries()) {
    grid_row* r = visual_grid_add_row(inner);
    visual_label* icon = visual_label_new(form, "error", "", false);
    // A level outside 0 to 2 has no picture, and its icon cell stays empty; the test also keeps
    // the array index in range.
    if (e.level >= 0 && e.level <= 2) visual_label_set_image(icon, images[e.level], 50, 50);
    // The icon covers all rows of its entry: text and detail make 2, and a kept entry has a third
    // for its Ok button.
    visual_grid_add_cell(inner, r, 50, 50, 1, e.keep ? 3 : 2, 2, icon, "error");
    visual_grid_add_cell(inner, r, -1, -1, 1, 1, 0, visual_label_new(form, "error", e.text, false), nullptr);
    grid_row* r2 = visual_grid_add_row(inner);
    visual_grid_add_cell(inner, r2, -1, -1, 1, 1, 0, visual_label_new(form, "error", e.detail, false), nullptr);
    if (e.keep) {
      grid_row* r3 = visual_grid_add_row(inner);
      visual_button* ok = visual_button_new(form, {.class_style = "pushbtn@width:100px",
                                                   .kind = 1,
                                                   .text = "Ok",
                                                   .name = ("errlog_ok_" + std::to_string(e.id)).c_str(),
                                                   .click = errorlog_ok,
                                                   .user = reinterpret_cast<void*>(std::intptr_t{e.id})});
      visual_grid_add_cell(inner, r3, -1, -1, 1, 1, 0, ok, nullptr);
    }
  }
  visual_grid_add_cell(g, visual_grid_add_row(g), -1, -1, 1, 1, 0, inner, nullptr);
  return g;
}

// Reads the whole folder and closes it before the first callback, so fn may add or delete files
// without disturbing the walk. Subfolders are passed as well, as the entry type is not checked.
// The result is 1 even if nothing matched.
int file_list_each(const char* directory, const char* pattern, void (*fn)(const char* entry, int index, void* user),
                   void* user) {
  DIR* d = directory ? ::opendir(directory) : nullptr;
  if (!d) return 0;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    names.push_back(n);
  }
  ::closedir(d);
  // Compares byte by byte, so "B" comes before "a".
  std::sort(names.begin(), names.end());
  std::string p = pattern ? pattern : "*";
  std::string upper = sfl_text_upper(p);
  int index = 0;
  // An entry that fits both spellings is passed once, and the index counts matches only: if the
  // second of three names fails, fn sees 0 and 1.
  for (const std::string& n : names)
    if (wildcard_match(n, p) || wildcard_match(n, upper)) fn(n.c_str(), index++, user);
  return 1;
}

}  // namespace nv
