// Helpers of the PDF tests: the document written to a file and read back by
// the command-line tools of qpdf and poppler, each run with a time-out.
#pragma once

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "server/core/tests/temp_dir.h"
#include "server/webui/pdf_doc.h"

namespace nv::testing {

struct command_result {
  int status = -1;
  std::string output;
};

// Runs a shell command (bounded by a 60 s time-out); standard error joins
// the output.
inline command_result run_command(const std::string& command) {
  command_result r;
  std::string line = "timeout 60 " + command + " 2>&1";
  FILE* p = ::popen(line.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  int status = ::pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A folder for the files of one test, with the document's file in it.
struct pdf_file {
  temp_dir dir;
  std::string path = (dir.path / "out.pdf").string();

  void write(const pdf_doc& doc) { write_file(path, pdf_output(doc).view()); }
  command_result tool(const std::string& program, const std::string& options = "") const {
    return run_command(program + " " + options + " '" + path + "'" + (program == "pdftotext" ? " -" : ""));
  }
  // qpdf --check: exit 0 and no warnings.
  bool check(std::string* report = nullptr) const {
    command_result r = tool("qpdf", "--check");
    if (report) *report = r.output;
    return r.status == 0 && r.output.find("No syntax or stream encoding errors") != std::string::npos;
  }
  std::string text(const std::string& options = "-layout") const { return tool("pdftotext", options).output; }
};

// A page rendered by pdftoppm: grey (PGM) or colour (PPM), one byte per
// channel, a pixel a point at 72 dpi.
struct raster {
  int width = 0, height = 0, channels = 1;
  std::string pixels;
  int at(int x, int y, int channel = 0) const {
    return static_cast<unsigned char>(pixels[static_cast<std::size_t>((y * width + x) * channels + channel)]);
  }
  // The first and last column with a dark pixel in rows y0..y1.
  std::pair<int, int> dark_columns(int y0, int y1) const {
    int first = width, last = -1;
    for (int y = y0; y <= y1; ++y)
      for (int x = 0; x < width; ++x)
        if (at(x, y) < 128) first = std::min(first, x), last = std::max(last, x);
    return {first, last};
  }
};

// Page `page` (from 1) of the file rendered by pdftoppm; an empty raster
// when the tool fails or writes something else.
inline raster render_page(const pdf_file& f, bool colour = false, int dpi = 72, int page = 1) {
  const std::string base = (f.dir.path / "page").string();
  const std::string pages = " -f " + std::to_string(page) + " -l " + std::to_string(page);
  command_result r = run_command(std::string("pdftoppm ") + (colour ? "" : "-gray ") + "-r " + std::to_string(dpi) +
                                 pages + " -singlefile '" + f.path + "' '" + base + "'");
  raster img;
  if (r.status != 0) return img;
  std::ifstream in(base + (colour ? ".ppm" : ".pgm"), std::ios::binary);
  std::string magic;
  int maxval = 0;
  in >> magic >> img.width >> img.height >> maxval;
  in.get();
  img.channels = colour ? 3 : 1;
  img.pixels.assign(std::istreambuf_iterator<char>(in), {});
  if (magic != (colour ? "P6" : "P5") || maxval != 255 ||
      img.pixels.size() != static_cast<std::size_t>(img.width * img.height * img.channels))
    return raster{};
  return img;
}

// A word of pdftotext -bbox: its page (from 1), text and box in points,
// y from the top of the page.
struct word {
  int page;
  std::string text;
  double x0, y0, x1, y1;
};

inline std::vector<word> words_of(const pdf_file& f) {
  const std::string html = f.text("-bbox");
  std::vector<word> out;
  static const std::regex word_re(
      R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
  int page = 0;
  std::size_t pos = 0;
  for (;;) {
    std::size_t next_page = html.find("<page ", pos);
    std::size_t next_word = html.find("<word ", pos);
    if (next_word == std::string::npos) break;
    if (next_page != std::string::npos && next_page < next_word) {
      ++page;
      pos = next_page + 1;
      continue;
    }
    std::smatch m;
    std::string rest = html.substr(next_word, html.find('\n', next_word) - next_word);
    if (std::regex_search(rest, m, word_re))
      out.push_back({page, m[5], std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4])});
    pos = next_word + 1;
  }
  return out;
}

// Words of one line (the same page and top) whose boxes overlap, each pair
// as "a|b"; touching boxes do not count.
inline std::vector<std::string> overlapping_words(const std::vector<word>& words) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < words.size(); ++i)
    for (std::size_t j = i + 1; j < words.size(); ++j) {
      const word& a = words[i];
      const word& b = words[j];
      if (a.page != b.page || std::abs(a.y0 - b.y0) > 0.5) continue;
      if (a.x0 < b.x1 - 0.05 && b.x0 < a.x1 - 0.05) out.push_back(a.text + "|" + b.text);
    }
  return out;
}

inline std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + what.size())) ++n;
  return n;
}

// The value of a "Name: value" line of pdfinfo's output, or "".
inline std::string info_field(const std::string& info, const std::string& name) {
  std::size_t at = info.find(name + ":");
  if (at == std::string::npos || (at > 0 && info[at - 1] != '\n')) return "";
  std::size_t from = info.find_first_not_of(' ', at + name.size() + 1);
  return info.substr(from, info.find('\n', from) - from);
}

// The metrics folder of the build (copied beside the server).
inline void use_build_fonts() { pdf_set_afm_folder(NV_AFM_DIR); }

}  // namespace nv::testing
