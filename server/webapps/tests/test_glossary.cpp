// The glossary over HTTP with a small help file: aliases, the contents by
// first letter, the history of five topics, links between topics, the help
// file of the OEM variant, the reload clock and a missing help file.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "platform/smt/smt.h"
#include "server/webapps/tests/web_kernel.h"
#include "server/webapps/webapps.h"

using namespace nv;
using namespace webtest;

namespace {

// A help file: topics with their texts ("@name" makes an alias).
void write_help(const std::string& path, const std::vector<std::pair<std::string, std::string>>& topics) {
  std::ofstream out(path, std::ios::binary);
  auto u16 = [&out](std::size_t n) {
    out.put(static_cast<char>(n >> 8));
    out.put(static_cast<char>(n & 0xff));
  };
  auto field = [&](const std::string& s) {
    u16(s.size());
    out << s;
  };
  u16(topics.size());
  for (const auto& [topic, text] : topics) {
    field(topic);
    field("");
    field(text);
  }
}

const std::vector<std::pair<std::string, std::string>> help_topics = {
    {"alpha", "The first letter, before Beta."},
    {"Beta", "Beta comes after alpha. Beta is second."},
    {"gamma", "The third."},
    {"delta", "The fourth."},
    {"epsilon", "The fifth."},
    {"zeta", "The sixth."},
    {"second", "@Beta"},
};

class WebGlossary : public WebKernel {
 protected:
  void prepare() override {
    write_help("pbx_m7x_en.hlp", help_topics);
    write_help("pbx_kelvo_en.hlp", {{"kelvo", "The help of variant 4."}});
  }
  void declare() override {
    ASSERT_EQ(wsx_login(), 0);
    ASSERT_EQ(wsx_glossary(), 0);
    add_user("anna", "secret");
    sid = session_of("anna", "secret");
  }
  reply topic(const std::string& name) { return get("/glossary?NVSID=" + sid + "&topic=" + url_encode(name)); }
  reply click(const reply& page, const std::string& button) {
    return post("/glossary?NVSID=" + sid,
                "cur_page=top&post_cookie=" + field(page.body, "post_cookie") + "&" + button + "=1");
  }
  static std::string shown(const reply& r) {
    std::smatch m;
    return std::regex_search(r.body, m, std::regex("<span class=\"topic\">([^<]*)</span>")) ? m[1].str() : "";
  }
  static bool has_back(const reply& r) { return r.body.find("nav_back") != std::string::npos; }
  // The captions of the topic links of a page, in order.
  static std::string links(const reply& r) {
    std::string out;
    std::regex re("do_submit\\(&#39;glos_[0-9]+&#39;,&#39;1&#39;\\)[^>]*>([^<]*)<");
    for (auto it = std::sregex_iterator(r.body.begin(), r.body.end(), re); it != std::sregex_iterator(); ++it)
      (out += out.empty() ? "" : " ") += (*it)[1].str();
    return out;
  }
  std::string sid;
};

TEST_F(WebGlossary, TopicsAliasesAndLinks) {
  reply beta = topic("second");  // an alias shows its target, under the target's name
  EXPECT_EQ(beta.status, 200);
  EXPECT_EQ(shown(beta), "Beta") << beta.body;
  EXPECT_NE(beta.body.find("is second."), std::string::npos);
  EXPECT_EQ(links(beta), "alpha");  // no link to the topic itself
  EXPECT_NE(beta.body.find("/lib/styles_glossary.css"), std::string::npos);
  EXPECT_NE(beta.body.find("<title>Norvia Server - Help"), std::string::npos);
  // Following the link opens alpha, whose text links to Beta.
  reply alpha = click(beta, "glos_0");
  EXPECT_EQ(shown(alpha), "alpha") << alpha.body;
  EXPECT_EQ(links(alpha), "Beta");
  EXPECT_TRUE(has_back(alpha));
  EXPECT_EQ(shown(click(alpha, "nav_back")), "Beta");
  // A topic the table does not hold: an empty label and the contents.
  reply missing = topic("nosuch");
  EXPECT_EQ(shown(missing), "");
  EXPECT_NE(missing.body.find("class=\"helpletter\""), std::string::npos);
}

TEST_F(WebGlossary, ContentsByFirstLetter) {
  reply contents = topic("contents");
  EXPECT_EQ(shown(contents), "Glossary");
  std::string letters;
  std::regex re("<span class=\"helpletter\">([^<]*)</span>");
  for (auto it = std::sregex_iterator(contents.body.begin(), contents.body.end(), re); it != std::sregex_iterator();
       ++it)
    letters += (*it)[1].str();
  EXPECT_EQ(letters, "ABDEGZ") << contents.body;
  EXPECT_EQ(links(contents), "alpha Beta delta epsilon gamma zeta");  // no alias
}

// Six topics one after another, then back five times through the last five;
// a sixth back is not offered.
TEST_F(WebGlossary, HistoryOfFive) {
  reply page;
  for (const char* name : {"alpha", "Beta", "gamma", "delta", "epsilon", "zeta"}) page = topic(name);
  EXPECT_EQ(shown(page), "zeta");
  for (const char* expected : {"epsilon", "delta", "gamma", "Beta", "alpha"}) {
    ASSERT_TRUE(has_back(page)) << expected;
    page = click(page, "nav_back");
    EXPECT_EQ(shown(page), expected);
  }
  EXPECT_FALSE(has_back(page));
  // A forged back with an empty history changes nothing.
  EXPECT_EQ(shown(click(page, "nav_back")), "alpha");
  // An ajax request is served as one without a navigator: a new one, with
  // an empty history.
  topic("Beta");
  EXPECT_TRUE(has_back(topic("gamma")));
  reply ajax = post("/glossary?NVSID=" + sid, "x=1", "-H 'Content-Type: application/iajax'");
  EXPECT_NE(ajax.body.find("<html>"), std::string::npos);
  EXPECT_FALSE(has_back(ajax));
}

class WebGlossaryVariant4 : public WebGlossary {
  std::string ini() override { return "[variant]\nlng=en\noem=4\n"; }
};

TEST_F(WebGlossaryVariant4, ReadsTheHelpFileOfItsPrefix) {
  EXPECT_EQ(shown(topic("kelvo")), "kelvo");
  EXPECT_EQ(shown(topic("alpha")), "");
}

class WebGlossaryReload : public WebGlossary {
  std::string ini() override { return "[variant]\nlng=en\n[debug]\nglossary=1\n"; }
  bool fake_clock() override { return true; }
};

// With "debug:glossary" the help file is read again every ten seconds.
TEST_F(WebGlossaryReload, EditedHelpTextsAppear) {
  EXPECT_EQ(shown(topic("omega")), "");
  write_help("pbx_m7x_en.hlp", {{"omega", "Added while the server runs."}});
  smt_clock_advance(9000);
  smt_kernel_run_until_idle();
  EXPECT_EQ(shown(topic("omega")), "");
  smt_clock_advance(1000);
  smt_kernel_run_until_idle();
  EXPECT_EQ(shown(topic("omega")), "omega");
}

class WebGlossaryWithoutHelp : public WebGlossary {
  void prepare() override {}
};

// A missing help file shows the empty contents; the server goes on.
TEST_F(WebGlossaryWithoutHelp, EmptyContents) {
  reply contents = topic("contents");
  EXPECT_EQ(contents.status, 200);
  EXPECT_EQ(contents.body.find("class=\"helpletter\""), std::string::npos);
  EXPECT_FALSE(smt_shutdown_requested());
  EXPECT_EQ(get("/glossary?NVSID=" + sid).status, 200);
}

}  // namespace
