// Visual objects, containers, labels, widget groups, raw widgets and the
// page form: naming, rendering, post dispatch and ajax replies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sfl/sfl_text.h"
#include "server/webui/navigator.h"
#include "server/webui/visual_object.h"
#include "server/webui/web_form.h"

using namespace nv;

namespace {

// Goes through visual_render_wrapped, so hiding and the ajax div shape the text the tests compare.
// The result is dereferenced unchecked: a hidden widget has to yield an empty node, not null.
std::string render(visual_object* w) { return html_node_to_string(*visual_render_wrapped(w)); }

// A widget that records what reaches it.
std::vector<std::string> seen;
// The log is shared by the tests in this file, so a test has to clear it before it dispatches. The
// return value 1 reports the value as taken; two recorders reached make form_store_posted_values
// give 2.
int record_store(visual_object* w, const char* t) {
  seen.push_back("store " + w->name + "=" + t);
  return 1;
}
// The "event " prefix lets one list show both what arrived and that the stores came before the
// events.
int record_event(visual_object* w, const char* t) {
  seen.push_back("event " + w->name + "=" + t);
  return 1;
}
html_ptr text_render(visual_object* w) { return html_node_new("b", nullptr, w->name, 1); }

// The name has to be free in the form: where refusal is not fatal, visual_object_new gives nullptr
// for a name in use, and w is dereferenced at once to set the event hook.
visual_object* recorder(web_form* f, const char* name) {
  visual_object* w = visual_object_new(name, f, nullptr, nullptr, record_store, text_render);
  w->event = record_event;
  return w;
}

// Owns the table for one test. The form gets just the raw pointer through f->posted, so this
// object has to outlive the dispatch calls that read it.
struct Posted {
  sfl_symtab* table = sfl_symtab_new();
  ~Posted() { sfl_symtab_delete(table); }
};

// Unnamed objects are numbered per form: with a already at vo1, the first one in b is still vo0.
TEST(VisualObject, NamesFromEachForm) {
  navigator a, b;
  EXPECT_EQ(visual_object_new(nullptr, a.form.get(), nullptr, nullptr, nullptr, nullptr)->name, "vo0");
  EXPECT_EQ(visual_object_new(nullptr, a.form.get(), nullptr, nullptr, nullptr, nullptr)->name, "vo1");
  EXPECT_EQ(visual_object_new(nullptr, b.form.get(), nullptr, nullptr, nullptr, nullptr)->name, "vo0");
  // Clearing the form restarts its numbering, so the next unnamed object is vo0 again and not vo2.
  form_clear(a.form.get());
  EXPECT_EQ(visual_object_new(nullptr, a.form.get(), nullptr, nullptr, nullptr, nullptr)->name, "vo0");
  // The flag word is compared whole, so a change to any default bit of a new object shows up here.
  EXPECT_EQ(visual_object_new(nullptr, a.form.get(), nullptr, nullptr, nullptr, nullptr)->flags, 0x711u);
}

TEST(VisualObject, WrappedRendering) {
  navigator n;
  web_form* f = n.form.get();
  visual_object* plain = visual_object_new("p", f, nullptr, nullptr, nullptr, text_render);
  EXPECT_EQ(render(plain), "<b>p</b>");
  visual_set_visible(plain, false);
  EXPECT_EQ(render(plain), "");
  // Eighty characters show that a long name is cut neither in the id nor in the content.
  std::string long_name(80, 'n');
  visual_object* ajax = visual_object_new(long_name.c_str(), f, nullptr, nullptr, nullptr, text_render);
  visual_set_ajax(ajax, true);
  EXPECT_EQ(render(ajax), "<div style=\"display:inline\" id=\"ajax_" + long_name + "\"><b>" + long_name + "</b></div>");
  // A hidden ajax widget keeps its empty div, because the reply script finds its target by that
  // id; without it there would be no element to fill when the widget is shown again.
  visual_set_visible(ajax, false);
  EXPECT_EQ(render(ajax), "<div style=\"display:inline\" id=\"ajax_" + long_name + "\"></div>");
  EXPECT_FALSE(ajax->flags & VO_NOT_RENDERED);
  // Switching ajax off does more than clear VO_AJAX: it sets VO_AJAX_OFF as well. Masking both
  // bits checks the two changes at once.
  visual_set_ajax(ajax, false);
  EXPECT_EQ(ajax->flags & (VO_AJAX | VO_AJAX_OFF), VO_AJAX_OFF);
}

TEST(VisualObject, SignalsReachSlots) {
  navigator n;
  web_form* f = n.form.get();
  visual_object* a = visual_object_new("a", f, nullptr, nullptr, nullptr, text_render);
  visual_object* b = visual_object_new("b", f, nullptr, nullptr, nullptr, text_render);
  // The bit is cleared first, so finding it set afterwards is a result of the signal and not of
  // the way b was created.
  b->flags &= ~VO_NEEDS_UPDATE;
  ASSERT_TRUE(object_connect(a, "destroyed", b, "hide"));
  ASSERT_TRUE(object_connect(a, "destroyed", b, "update"));
  // The signal is emitted by hand and a stays alive; one emission has to reach both slots
  // connected to it.
  object_emit(a, object_find_signal(a, "destroyed"), nullptr);
  EXPECT_FALSE(b->visible());
  EXPECT_TRUE(b->flags & VO_NEEDS_UPDATE);
}

TEST(Container, RenderingTitlesAndDisabledChildren) {
  navigator n;
  web_form* f = n.form.get();
  visual_object* c = visual_container_new(f, nullptr, "box");
  // An empty title still counts as a title: it gives a fieldset without a legend, while a
  // container that was given none, as below, gets no fieldset.
  visual_container_set_title(c, "");
  EXPECT_EQ(render(c), "<fieldset></fieldset>");
  visual_container_set_title(c, "T<");
  EXPECT_EQ(render(c), "<fieldset><legend>T&lt;</legend></fieldset>");
  visual_object* d = visual_container_new(f, "frame", nullptr);
  EXPECT_EQ(d->name.rfind("cont_", 0), 0u);
  EXPECT_EQ(render(d), "<div class=\"frame\"></div>");
  // The child takes its disabled state at the moment it is added. Enabling the container
  // afterwards does not pass down, so the child stays disabled, yet it is still rendered.
  visual_set_enabled(d, false);
  visual_object* child = visual_label_new(f, nullptr, "x", false);
  visual_container_add(d, child);
  visual_set_enabled(d, true);
  EXPECT_FALSE(child->enabled());
  EXPECT_EQ(render(d), "<div class=\"frame\">x</div>");
  // With neither class nor title the container adds no element of its own, and the children's
  // markup simply follows in the order they were added.
  visual_object* bare = visual_container_new(f, nullptr, nullptr);
  visual_container_add(bare, visual_label_new(f, nullptr, "1", false));
  visual_container_add(bare, visual_label_new(f, nullptr, "2", false));
  EXPECT_EQ(render(bare), "12");
}

int copy_count = 0;
// Returns the running total, so the value a copy gives back also tells which call of the hook it
// was.
int count_copy(visual_object*, visual_object*, int) { return ++copy_count; }

// Three children face two. They are paired by position, the third has no partner and is skipped,
// so the hook runs twice; the container itself answers 1, not the hook's last value.
TEST(Container, CopyPairsChildrenInOrder) {
  navigator n;
  web_form* f = n.form.get();
  visual_object* a = visual_container_new(f, nullptr, "a");
  visual_object* b = visual_container_new(f, nullptr, "b");
  for (int k = 0; k < 3; ++k) {
    visual_object* x = visual_object_new(nullptr, f, nullptr, nullptr, nullptr, nullptr);
    visual_set_copy_hook(x, count_copy);
    visual_container_add(a, x);
    if (k < 2) {
      visual_object* y = visual_object_new(nullptr, f, nullptr, nullptr, nullptr, nullptr);
      visual_set_copy_hook(y, count_copy);
      visual_container_add(b, y);
    }
  }
  EXPECT_EQ(visual_copy_value(a, b, 0), 1);
  EXPECT_EQ(copy_count, 2);
  visual_object* lone = static_cast<visual_container*>(a)->children[0];
  // With a last argument of 0 a disabled source is refused and the hook is not run. With 1 the
  // copy goes ahead, and the result 3 proves that the refused attempt did not count.
  visual_set_enabled(lone, false);
  EXPECT_EQ(visual_copy_value(lone, static_cast<visual_container*>(b)->children[0], 0), 0);
  EXPECT_EQ(visual_copy_value(lone, static_cast<visual_container*>(b)->children[0], 1), 3);
}

TEST(Label, Forms) {
  navigator n;
  web_form* f = n.form.get();
  visual_object* p = visual_label_new(f, nullptr, "a<b", true);
  EXPECT_EQ(p->name.rfind("text_", 0), 0u);
  EXPECT_EQ(render(p), "<p>a&lt;b</p>");
  // A class puts a span around the text, inside the paragraph that the last argument asks for.
  visual_object* s = visual_label_new(f, "note", "a<b", true);
  EXPECT_EQ(render(s), "<p><span class=\"note\">a&lt;b</span></p>");
  // Plain text goes out unescaped and loses the span, so "a<b" reaches the page as it stands.
  visual_label_set_plain(s, true);
  EXPECT_EQ(render(s), "<p>a<b</p>");
  visual_object* img = visual_label_new(f, nullptr, "Tip \"1\"", false);
  // The 50 becomes the height; the -1 leaves its attribute out altogether.
  visual_label_set_image(img, "/images/i.gif", 50, -1);
  EXPECT_EQ(render(img), "<img src=\"/images/i.gif\" alt=\"\" height=\"50\">Tip &quot;1&quot;");
  // The text moves from behind the image into its title attribute, with the quotes still escaped.
  visual_label_image_only(img);
  EXPECT_EQ(render(img), "<img src=\"/images/i.gif\" alt=\"\" height=\"50\" title=\"Tip &quot;1&quot;\">");
}

// Mode 0 follows the enable flag, -1 disables despite a true flag, and 1 enables despite a false
// one. Of these modes, just 1 records a selected name.
TEST(WidgetGroup, EditModes) {
  navigator n;
  web_form* f = n.form.get();
  struct Case {
    int mode;
    bool enable_flag;
    bool enabled;
  } cases[] = {{0, false, false}, {0, true, true}, {-1, true, false}, {1, false, true}};
  for (const Case& c : cases) {
    auto g = widget_group_new();
    g->edit_mode = c.mode;
    // The cases share one form, so the widget is left unnamed to get a fresh name; a fixed one
    // would clash in the second round.
    visual_object* w = visual_object_new(nullptr, f, nullptr, nullptr, nullptr, nullptr);
    widget_group_add(*g, "w", w, true, c.enable_flag);
    EXPECT_EQ(w->enabled(), c.enabled) << c.mode;
    EXPECT_EQ(g->selected != nullptr, c.mode == 1);
  }
  auto g = widget_group_new();
  g->edit_mode = 1;
  visual_object* off = visual_object_new("off", f, nullptr, nullptr, nullptr, nullptr);
  // Mode 1 does not re-enable a widget that was disabled before it was added, though its name is
  // still recorded as selected.
  visual_set_enabled(off, false);
  widget_group_add(*g, "off", off, true, true);
  EXPECT_FALSE(off->enabled());
  EXPECT_STREQ(g->selected, "off");
  widget_group_clear(*g);
  EXPECT_EQ(g->selected, nullptr);
  EXPECT_TRUE(g->widgets.empty());
}

TEST(RawWidgets, Markup) {
  navigator n;
  web_form* f = n.form.get();
  EXPECT_EQ(render(visual_line_breaks_new(f, 0)), "");
  // Forty breaks of the four characters "<br>" make 160.
  EXPECT_EQ(render(visual_line_breaks_new(f, 40)).size(), 160u);
  // Each colour keeps its low byte: 272 is 0x110, which leaves 10, so the three values give ff, 00
  // and 10.
  EXPECT_EQ(render(visual_colour_swatch_new(f, 255, 0, 272)),
            "<span style=\"background-color: #ff0010\">&nbsp;&nbsp;</span>");
  // The angle brackets become \x3c and \x3e because a literal "</script>" inside the string would
  // end the element early.
  EXPECT_EQ(render(visual_focus_script_new(f, "O'x</script>")),
            "<script type=\"text/javascript\">set_focus('O\\'x\\x3c/script\\x3e')</script>");
  EXPECT_EQ(render(visual_anchor_new(f, "a\"b")), "<a name=\"a&quot;b\"></a>");
  EXPECT_EQ(render(visual_jump_to_anchor_new(f, "x")),
            "<script language=\"javascript\">jump_to_anchor(\"#x\")</script>");
  EXPECT_EQ(render(visual_hidden_submit_new(f)), "<input type=\"image\" border=\"0\" src=\"/images/pixel.gif\">");
  // The markup depends on the navigator's browser kind, and print mode below suppresses the button
  // for either form.
  n.browser_kind = 1;
  EXPECT_EQ(render(visual_hidden_submit_new(f)), "<div style=\"visibility: hidden;\"><input type=\"submit\"></div>");
  f->print_mode = 1;
  EXPECT_EQ(render(visual_hidden_submit_new(f)), "");
  visual_object* h = visual_html_new(f, nullptr, html_node_new("i", nullptr, "x", 1));
  EXPECT_EQ(h->name.rfind("gen_", 0), 0u);
  // Both results are held at once and the first is freed before the second is read: a render must
  // not hand out the widget's one node or leave a later render depending on an earlier one.
  html_ptr first = visual_render_wrapped(h);
  html_ptr second = visual_render_wrapped(h);
  first.reset();
  EXPECT_EQ(html_node_to_string(*second), "<i>x</i>");
  EXPECT_EQ(render(h), "<i>x</i>");
}

// Outside a build with assertions a clash is refused and logged; with
// them (refusal fatal) the program stops at the clash.
struct NonFatalRefusal {
  NonFatalRefusal() { form_set_name_refusal_fatal(false); }
  // Sets refusal to fatal rather than to its former value, so code after the scope runs with fatal
  // refusal whatever was set before.
  ~NonFatalRefusal() { form_set_name_refusal_fatal(true); }
};

TEST(FormDeathTest, NameClashStopsWhenRefusalIsFatal) {
  // Set explicitly, so the test does not depend on the default of the build. EXPECT_DEATH runs its
  // block in a child process and matches the text against what that process writes to stderr.
  form_set_name_refusal_fatal(true);
  EXPECT_DEATH(
      {
        navigator n;
        recorder(n.form.get(), "help");
        recorder(n.form.get(), "help");
      },
      "a second widget named \"help\" was refused");
  // Renaming has to meet the same check as creating, or a clash could come in through
  // visual_set_name.
  EXPECT_DEATH(
      {
        navigator n;
        recorder(n.form.get(), "help");
        visual_set_name(recorder(n.form.get(), "other"), "help");
      },
      "a second widget named \"help\" was refused");
}

TEST(Form, DuplicateNameRefusedAndLiveWidgetWins) {
  NonFatalRefusal non_fatal;
  navigator n;
  web_form* f = n.form.get();
  visual_object* first = recorder(f, "w");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(visual_object_new("w", f, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(form_find_widget(f, "w"), first);
  // A rebuild in the same request: the old one is discarded, the new lives.
  first->discard();
  // The name is free as soon as its holder is discarded, even though the old object stays in the
  // form's list until form_drop_removed_widgets takes it out.
  visual_object* second = recorder(f, "w");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(form_find_widget(f, "w"), second);
  // One discarded widget goes on the first call; the second finds none, which leaves the live one
  // alone in the list.
  EXPECT_EQ(form_drop_removed_widgets(f), 1);
  EXPECT_EQ(form_drop_removed_widgets(f), 0);
  EXPECT_EQ(f->widgets.size(), 1u);
}

// A renamed widget is found, and receives its posted value, by the new
// name only; a name another live widget holds is refused.
TEST(Form, RenamedWidgetIsFoundByItsNewName) {
  NonFatalRefusal non_fatal;
  navigator n;
  web_form* f = n.form.get();
  visual_object* a = recorder(f, "a");
  visual_object* b = recorder(f, "b");
  visual_set_name(a, "c");
  EXPECT_EQ(form_find_widget(f, "c"), a);
  EXPECT_EQ(form_find_widget(f, "a"), nullptr);
  // The refused rename must leave both sides as they were: b keeps its name and "c" still leads to
  // a.
  visual_set_name(b, "c");
  EXPECT_EQ(b->name, "b");
  EXPECT_EQ(form_find_widget(f, "b"), b);
  EXPECT_EQ(form_find_widget(f, "c"), a);
  // A widget takes posted values once it has been rendered, so without this line nothing would be
  // stored.
  visual_render_wrapped(a);
  Posted p;
  sfl_symtab_put(p.table, "a", "1");
  sfl_symtab_put(p.table, "c", "2");
  f->posted = p.table;
  seen.clear();
  EXPECT_EQ(form_store_posted_values(f), 1);
  EXPECT_EQ(seen, (std::vector<std::string>{"store c=2"}));
}

TEST(Form, PostedValuesNewestFirstAndOnlyToLiveInput) {
  navigator n;
  web_form* f = n.form.get();
  for (const char* name : {"a", "b", "off", "hidden", "unseen", "inbox"}) recorder(f, name);
  visual_object* box = visual_container_new(f, nullptr, "box");
  visual_container_add(box, form_find_widget(f, "inbox"));
  // Rendering comes before the disabling and hiding, so "off" and "hidden" are shut out by their
  // state when the post arrives and not for want of rendering; "unseen" covers that case.
  for (const char* name : {"a", "b", "off", "hidden", "box"}) visual_render_wrapped(form_find_widget(f, name));
  visual_set_enabled(form_find_widget(f, "off"), false);
  visual_set_visible(form_find_widget(f, "hidden"), false);
  visual_set_visible(box, false);  // its child was never rendered
  Posted p;
  for (const char* name : {"a", "b", "off", "hidden", "unseen", "inbox", "nobody"}) sfl_symtab_put(p.table, name, "1");
  f->posted = p.table;
  seen.clear();
  // Of the seven posted names just a and b count: "inbox" sits in a hidden container and "nobody"
  // has no widget. The later widget b is served before a, in the stores as in the events.
  EXPECT_EQ(form_store_posted_values(f), 2);
  EXPECT_EQ(form_dispatch_posted_events(f), 2);
  EXPECT_EQ(seen, (std::vector<std::string>{"store b=1", "store a=1", "event b=1", "event a=1"}));
}

int changes = 0;
// A budget shared by the widgets that use this hook: with changes at 1 the first call answers yes
// and later ones no. The count drops on a "no" too and goes below zero.
int changed_once(visual_object*) { return changes-- > 0; }
int loads = 0;
void count_load(visual_object*) { ++loads; }
// Puts both kinds of quote, a backslash, a line feed, a carriage return and bytes above ASCII into
// one string, so one reply exercises the escaping of them all.
html_ptr tricky_render(visual_object*) {
  return html_raw_new("<i title=\"q\">it's \\ a\nline\r</script> \xe4\xa4</i>");
}

TEST(Form, AjaxReplyAndPoll) {
  navigator n;
  web_form* f = n.form.get();
  visual_object* t = visual_object_new("t", f, nullptr, count_load, nullptr, tricky_render);
  visual_set_ajax(t, true);
  visual_object* quiet = visual_object_new("quiet", f, nullptr, nullptr, nullptr, text_render);
  visual_set_ajax(quiet, true);
  // Shares the change budget with t but is not rendered. Were it asked first, it would use up the
  // one change and t would be missing from the reply.
  visual_object* never = visual_object_new("never", f, nullptr, nullptr, nullptr, text_render);
  visual_set_ajax(never, true);
  never->changed = changed_once;
  t->changed = changed_once;
  visual_render_wrapped(t);
  visual_render_wrapped(quiet);
  Posted p;
  sfl_symtab_put(p.table, "ajax_o", "timer");
  f->posted = p.table;
  safe_string out;
  changes = 1;
  ASSERT_EQ(form_write_ajax_reply(f, out), 1);
  EXPECT_EQ(out.str(),
            "var o=document.getElementById('ajax_t'); if (o) {o.innerHTML=\""
            "<i title=\\\"q\\\">it\\'s \\\\ a\\nline\\r</script> \xe4\xa4</i>\";} ");
  EXPECT_GE(loads, 1);
  out.clear();
  // The budget is spent, so the poll still succeeds but has nothing to send. A quiet reply is 1
  // with empty text, unlike the unknown name at the end, which gives 0.
  ASSERT_EQ(form_write_ajax_reply(f, out), 1);
  EXPECT_EQ(out.str(), "");
  // Without a changed hook, an explicit update() is what brings a widget into the next poll.
  quiet->update();
  ASSERT_EQ(form_write_ajax_reply(f, out), 1);
  EXPECT_EQ(out.str(), "var o=document.getElementById('ajax_quiet'); if (o) {o.innerHTML=\"<b>quiet</b>\";} ");
  sfl_symtab_put(p.table, "ajax_o", "missing");
  out.clear();
  EXPECT_EQ(form_write_ajax_reply(f, out), 0);
  EXPECT_EQ(out.str(), "");
}

TEST(Form, MainformNodesAndScript) {
  navigator n;
  web_form* f = n.form.get();
  // The script element is there but empty while the form has no ajax widget; the timer code
  // appears below once one exists.
  html_ptr script = form_render_ajax_script(f, "/x");
  EXPECT_EQ(html_node_to_string(*script), "<script type=\"text/javascript\"></script>");
  form_add_widget(f, visual_label_new(f, nullptr, "w", false));
  // Added nodes come out newest first, B before A, and ahead of the dummy field and the widgets. A
  // null value leaves the value attribute out, whereas the dummy field has an empty one.
  form_add_form_node(f, html_hidden_input_new("A", nullptr));
  form_add_form_node(f, html_hidden_input_new("B", nullptr));
  EXPECT_EQ(html_node_to_string(*form_render_mainform(f, "/app?NVSID=1")),
            "<form name=\"mainform\" method=\"post\" action=\"/app?NVSID=1\" onsubmit=\"return do_sim_ok()\">"
            "<input type=\"hidden\" name=\"B\"><input type=\"hidden\" name=\"A\">"
            "<input type=\"hidden\" name=\"dummy\" value=\"\">w</form>");
  form_add_before_node(f, html_raw_new("1"));
  form_add_before_node(f, html_raw_new("2"));
  EXPECT_EQ(html_node_to_string(*form_collect_nodes(f, 1)), "21");
  visual_object* a = visual_label_new(f, nullptr, "a", false);
  visual_set_ajax(a, true);
  // The address lands in a quoted script string, so its quote gets a backslash and its angle
  // brackets become hex escapes.
  std::string text = html_node_to_string(*form_render_ajax_script(f, "/app?NVSID=1'</script>"));
  EXPECT_NE(text.find("setTimeout(nv_ajax_timer, 5000)"), std::string::npos);
  EXPECT_NE(text.find("'/app?NVSID=1\\'\\x3c/script\\x3e'"), std::string::npos);
  EXPECT_NE(text.find("delete nv_ajax_reqs[index]"), std::string::npos);
}

}  // namespace
