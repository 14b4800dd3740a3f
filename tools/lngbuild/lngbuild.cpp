// Writes the language files of the server from the one text table of the
// repository. The table (UTF-8) has one line per text: the file name, the
// key, the English and the German text, separated by tabs; lines that are
// empty or begin with "#" are skipped. For each file name F it writes
// F_en.lng and F_de.lng (Latin-9): a 16-bit count, then per text the 16-bit
// key length, the key, the 16-bit text length and the text, big-endian.
// A line without both texts, a key given twice or a character that Latin-9
// lacks fails the build.
//
//   lngbuild <table> <output folder> [<stamp file>]
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tools/lngbuild/latin9.h"

namespace {

struct entry {
  std::string key, en, de;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: lngbuild <table> <output folder> [<stamp file>]\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << "lngbuild: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::map<std::string, std::vector<entry>> files;
  std::map<std::string, std::set<std::string>> keys;
  std::string line;
  int number = 0, errors = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cols;
    std::stringstream ss(line);
    std::string col;
    while (std::getline(ss, col, '\t')) cols.push_back(col);
    if (cols.size() != 4 || cols[0].empty() || cols[1].empty() || cols[2].empty() || cols[3].empty()) {
      std::cerr << argv[1] << ":" << number << ": needs file, key, English and German text\n";
      ++errors;
      continue;
    }
    if (!keys[cols[0]].insert(cols[1]).second) {
      std::cerr << argv[1] << ":" << number << ": key " << cols[1] << " given twice\n";
      ++errors;
      continue;
    }
    entry e{cols[1], {}, {}};
    if (!nvbuild::to_latin9(cols[2], e.en) || !nvbuild::to_latin9(cols[3], e.de)) {
      std::cerr << argv[1] << ":" << number << ": a character of " << cols[1] << " has no Latin-9 byte\n";
      ++errors;
      continue;
    }
    files[cols[0]].push_back(e);
  }
  if (errors) return 1;
  std::string folder = argv[2];
  for (const auto& [name, entries] : files) {
    for (int lang = 0; lang < 2; ++lang) {
      std::string data;
      nvbuild::put16(data, entries.size());
      for (const entry& e : entries) {
        const std::string& t = lang == 0 ? e.en : e.de;
        nvbuild::put16(data, e.key.size());
        data += e.key;
        nvbuild::put16(data, t.size());
        data += t;
      }
      std::string path = folder + "/" + name + (lang == 0 ? "_en.lng" : "_de.lng");
      std::ofstream out(path, std::ios::binary);
      out << data;
      if (!out) {
        std::cerr << "lngbuild: cannot write " << path << "\n";
        return 1;
      }
    }
  }
  if (argc > 3) std::ofstream(argv[3]) << "ok\n";
  return 0;
}
