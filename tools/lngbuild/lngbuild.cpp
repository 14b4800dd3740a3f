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

namespace {

struct entry {
  std::string key, en, de;
};

// UTF-8 to Latin-9; false when a character has no Latin-9 byte.
bool to_latin9(const std::string& in, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < in.size();) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    unsigned code;
    int n;
    if (c < 0x80) { code = c; n = 1; }
    else if ((c & 0xe0) == 0xc0) { code = c & 0x1f; n = 2; }
    else if ((c & 0xf0) == 0xe0) { code = c & 0x0f; n = 3; }
    else return false;
    if (i + n > in.size()) return false;
    for (int k = 1; k < n; ++k) {
      unsigned char d = static_cast<unsigned char>(in[i + k]);
      if ((d & 0xc0) != 0x80) return false;
      code = (code << 6) | (d & 0x3f);
    }
    i += n;
    static const std::map<unsigned, unsigned char> special = {{0x20ac, 0xa4}, {0x160, 0xa6}, {0x161, 0xa8},
                                                              {0x17d, 0xb4},  {0x17e, 0xb8}, {0x152, 0xbc},
                                                              {0x153, 0xbd},  {0x178, 0xbe}};
    static const std::set<unsigned> gone = {0xa4, 0xa6, 0xa8, 0xb4, 0xb8, 0xbc, 0xbd, 0xbe};
    if (auto it = special.find(code); it != special.end()) out += static_cast<char>(it->second);
    else if (code < 0x100 && !gone.count(code)) out += static_cast<char>(code);
    else return false;
  }
  return true;
}

void put16(std::string& out, std::size_t n) {
  out += static_cast<char>((n >> 8) & 0xff);
  out += static_cast<char>(n & 0xff);
}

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
    if (!to_latin9(cols[2], e.en) || !to_latin9(cols[3], e.de)) {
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
      put16(data, entries.size());
      for (const entry& e : entries) {
        const std::string& t = lang == 0 ? e.en : e.de;
        put16(data, e.key.size());
        data += e.key;
        put16(data, t.size());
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
