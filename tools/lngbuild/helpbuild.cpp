// Writes the help of the server from the one help source of the repository
// into its two forms: the help files the glossary application reads
// ("<prefix>_en.hlp", "<prefix>_de.hlp", Latin-9, for every help-file prefix
// of the OEM variants) and the web root's help pages
// ("<page>_en.html", "<page>_de.html", HTML 4.01 in ISO-8859-15) that the
// "?" buttons of the applications open.
//
// The source (UTF-8) is a list of topics:
//   == <id> [<page> ...]     starts a topic; the pages list the help pages
//                             that show it ("bill" for /help/bill_<lang>.html)
//   en <name> / de <name>     the topic's name in English and German
//   alias.en <name> / alias.de <name>   another name that leads to the topic
//   .en / .de                 the topic's text follows, up to the next marker
// Lines beginning with "#" outside a text are comments. A text is made of
// paragraphs (separated by empty lines) and list items (lines beginning
// with "- "). Names of other topics in a text become links in the glossary.
// A topic without both names and both texts, a name given twice in one
// language, a field longer than the help file allows or a character that
// Latin-9 lacks fails the build.
//
//   helpbuild <source> <help file folder> <help page folder> [<stamp file>]
#include <cctype>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tools/lngbuild/latin9.h"

namespace {

// The help-file prefixes of the OEM variants; every variant gets the texts.
const char* const prefixes[] = {"pbx_m7x", "pbx_pravel", "pbx_kelvo"};
const char* const languages[] = {"en", "de"};
constexpr std::size_t topic_max = 158, text_max = 8190;

struct topic {
  std::string id;
  std::vector<std::string> pages;
  std::string name[2], alias[2];
  std::vector<std::string> lines[2];
  int line = 0;
};

// A text's blocks: paragraphs (lines joined by blanks) and list items.
struct block {
  bool item;
  std::string text;
};

std::vector<block> blocks_of(const std::vector<std::string>& lines) {
  std::vector<block> out;
  bool open = false;
  for (const std::string& raw : lines) {
    std::string l = raw;
    while (!l.empty() && (l.back() == ' ' || l.back() == '\t')) l.pop_back();
    if (l.empty()) {
      open = false;
      continue;
    }
    if (l.starts_with("- ")) {
      out.push_back({true, l.substr(2)});
      open = true;
      continue;
    }
    // A line goes on the open paragraph or list item, or starts a paragraph.
    if (open)
      out.back().text += " " + l;
    else
      out.push_back({false, l});
    open = true;
  }
  return out;
}

// The glossary's form: smart text, where a line feed is a line break and a
// backslash starts a tag (so a backslash of the text is doubled).
std::string glossary_text(const std::vector<block>& blocks) {
  std::string out;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i > 0) out += blocks[i].item && blocks[i - 1].item ? "\n" : "\n\n";
    std::string t = blocks[i].item ? "- " + blocks[i].text : blocks[i].text;
    for (char c : t) {
      if (c == '\\') out += '\\';
      out += c;
    }
  }
  return out;
}

std::string html_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string html_text(const std::vector<block>& blocks) {
  std::string out;
  bool list = false;
  for (const block& b : blocks) {
    if (b.item && !list) out += "<ul>\n";
    if (!b.item && list) out += "</ul>\n";
    list = b.item;
    out += b.item ? "<li>" + html_escape(b.text) + "</li>\n" : "<p>" + html_escape(b.text) + "</p>\n";
  }
  if (list) out += "</ul>\n";
  return out;
}

void put_field(std::string& data, const std::string& s) {
  nvbuild::put16(data, s.size());
  data += s;
}

bool write_file(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out << data;
  if (!out) std::cerr << "helpbuild: cannot write " << path << "\n";
  return static_cast<bool>(out);
}

// "Help: " in each language, the heading of the help pages' window title.
const char* const help_word[] = {"Help", "Hilfe"};
const char* const contents_word[] = {"On this page", "Auf dieser Seite"};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: helpbuild <source> <help file folder> <help page folder> [<stamp file>]\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << "helpbuild: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::vector<topic> topics;
  std::string line;
  int number = 0, errors = 0, text_lang = -1;
  auto fail = [&](int at, const std::string& what) {
    std::cerr << argv[1] << ":" << at << ": " << what << "\n";
    ++errors;
  };
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("== ")) {
      std::stringstream ss(line.substr(3));
      topic t;
      ss >> t.id;
      for (std::string p; ss >> p;) t.pages.push_back(p);
      t.line = number;
      topics.push_back(t);
      text_lang = -1;
      continue;
    }
    if (line == ".en" || line == ".de") {
      if (topics.empty()) fail(number, "text before the first topic");
      text_lang = line == ".en" ? 0 : 1;
      continue;
    }
    if (text_lang >= 0) {
      topics.back().lines[text_lang].push_back(line);
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    std::size_t blank = line.find(' ');
    std::string field = line.substr(0, blank), value = blank == std::string::npos ? "" : line.substr(blank + 1);
    if (topics.empty() || value.empty()) {
      fail(number, "expected a topic line (== id pages) or a name (en, de, alias.en, alias.de)");
      continue;
    }
    topic& t = topics.back();
    if (field == "en")
      t.name[0] = value;
    else if (field == "de")
      t.name[1] = value;
    else if (field == "alias.en")
      t.alias[0] = value;
    else if (field == "alias.de")
      t.alias[1] = value;
    else
      fail(number, "unknown field " + field);
  }

  // Both forms of every topic, in Latin-9.
  struct converted {
    std::string name, alias, glossary;
    std::vector<block> blocks;
  };
  std::vector<std::vector<converted>> out(2);
  std::set<std::string> seen[2];
  std::set<std::string> ids;
  for (const topic& t : topics) {
    if (t.id.empty() || !ids.insert(t.id).second) fail(t.line, "a topic needs an id of its own");
    for (int l = 0; l < 2; ++l) {
      converted c;
      std::vector<block> blocks = blocks_of(t.lines[l]);
      if (t.name[l].empty() || blocks.empty()) {
        fail(t.line, t.id + ": needs its " + languages[l] + " name and text");
        continue;
      }
      bool ok = nvbuild::to_latin9(t.name[l], c.name) && nvbuild::to_latin9(t.alias[l], c.alias);
      for (block& b : blocks) {
        std::string latin;
        ok = ok && nvbuild::to_latin9(b.text, latin);
        b.text = latin;
      }
      if (!ok) {
        fail(t.line, t.id + ": a character has no Latin-9 byte");
        continue;
      }
      c.blocks = blocks;
      c.glossary = glossary_text(blocks);
      if (c.name.size() > topic_max || c.alias.size() > topic_max || c.glossary.size() > text_max)
        fail(t.line, t.id + ": a name or text is longer than a help file holds");
      for (const std::string* n : {&c.name, &c.alias}) {
        if (n->empty()) continue;
        std::string lower;
        for (char ch : *n) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (!seen[l].insert(lower).second) fail(t.line, t.id + ": the name " + *n + " is given twice");
      }
      out[l].push_back(c);
    }
  }
  if (errors) return 1;

  // The help files: a 16-bit count, then per record the topic, a second
  // text (the topic's id: the server finds a page's topic by it) and the
  // topic's text; an alias record's text is "@" and the topic it leads to.
  for (int l = 0; l < 2; ++l) {
    std::string data;
    std::size_t count = 0;
    std::string records;
    for (std::size_t i = 0; i < out[l].size(); ++i) {
      const converted& c = out[l][i];
      put_field(records, c.name);
      put_field(records, topics[i].id);
      put_field(records, c.glossary);
      ++count;
      if (!c.alias.empty()) {
        put_field(records, c.alias);
        put_field(records, topics[i].id);
        put_field(records, "@" + c.name);
        ++count;
      }
    }
    nvbuild::put16(data, count);
    data += records;
    for (const char* prefix : prefixes)
      if (!write_file(std::string(argv[2]) + "/" + prefix + "_" + languages[l] + ".hlp", data)) return 1;
  }

  // The help pages: every topic that names the page, in the order of the
  // source; the topic whose id is the page's name heads it.
  std::set<std::string> pages;
  for (const topic& t : topics) pages.insert(t.pages.begin(), t.pages.end());
  for (const std::string& page : pages) {
    for (int l = 0; l < 2; ++l) {
      std::string title, index, body;
      for (std::size_t i = 0; i < topics.size(); ++i) {
        const topic& t = topics[i];
        bool shown = false;
        for (const std::string& p : t.pages) shown = shown || p == page;
        if (!shown) continue;
        const converted& c = out[l][i];
        if (t.id == page) title = c.name;
        index += "<li><a href=\"#" + t.id + "\">" + html_escape(c.name) + "</a></li>\n";
        body += "<div class=\"helptopic\" id=\"" + t.id + "\">\n<h2>" + html_escape(c.name) + "</h2>\n" +
                html_text(c.blocks) + "</div>\n";
      }
      if (title.empty()) {
        std::cerr << "helpbuild: the help page " << page << " has no topic of that id to head it\n";
        return 1;
      }
      std::string html =
          "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" \"http://www.w3.org/TR/html4/strict.dtd\">\n"
          "<html lang=\"" +
          std::string(languages[l]) +
          "\">\n<head>\n"
          "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=ISO-8859-15\">\n"
          "<title>Norvia Server - " +
          help_word[l] + ": " + html_escape(title) +
          "</title>\n"
          "<link rel=\"stylesheet\" type=\"text/css\" href=\"/lib/styles_base.css\">\n"
          "<link rel=\"stylesheet\" type=\"text/css\" href=\"/lib/styles_help.css\">\n"
          "</head>\n<body class=\"helppage\">\n<h1>" +
          html_escape(title) +
          "</h1>\n"
          "<div class=\"helpindex\"><p class=\"textb\">" +
          contents_word[l] + "</p>\n<ul>\n" + index + "</ul></div>\n" + body + "</body>\n</html>\n";
      if (!write_file(std::string(argv[3]) + "/" + page + "_" + languages[l] + ".html", html)) return 1;
    }
  }
  if (argc > 4) std::ofstream(argv[4]) << "ok\n";
  return 0;
}
