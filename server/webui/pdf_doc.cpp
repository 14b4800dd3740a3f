/*
 * Writes a PDF document front to back into one output buffer and notes the byte offset of each
 * numbered object for the table at its end. A document is created, then pages are begun, drawn on
 * and ended, and pdf_finish adds the catalog, page tree, resources, images and fonts. Objects 1 to
 * 3 are reserved for pdf_finish, while pages, images and fonts take consecutive numbers from
 * object_number. Callers give lengths in the document's unit with y from the top; they become
 * points with y from the bottom as they are written. Failures don't interrupt the calls: the first
 * message stays in the document.
 */
#include "server/webui/pdf_doc.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace nv {

namespace {

// One folder for the whole process. A document reads metrics when it first selects a font, and
// pdf_doc_new already selects Helvetica, so another folder has to be set before the document is
// created.
std::string& afm_folder() {
  static std::string folder = "afm";
  return folder;
}

// Pairs of PDF font name and metrics file. The name goes out as /BaseFont with no font program
// embedded, so it has to be one of the fonts a PDF reader supplies itself.
constexpr const char* standard_fonts[][2] = {
    {"Helvetica", "phvr8a.afm"}, {"Times-Roman", "ptmr8a.afm"}, {"Courier", "pcrr8a.afm"}};

// Glyph names of WinAnsiEncoding from code 32 on (null: no glyph).
constexpr const char* winansi_names[224] = {
    "space", "exclam", "quotedbl", "numbersign", "dollar", "percent", "ampersand", "quotesingle", "parenleft",
    "parenright", "asterisk", "plus", "comma", "hyphen", "period", "slash", "zero", "one", "two", "three", "four",
    "five", "six", "seven", "eight", "nine", "colon", "semicolon", "less", "equal", "greater", "question", "at", "A",
    "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X",
    "Y", "Z", "bracketleft", "backslash", "bracketright", "asciicircum", "underscore", "grave", "a", "b", "c", "d", "e",
    "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z",
    "braceleft", "bar", "braceright", "asciitilde", nullptr,
    // 0x80
    "Euro", nullptr, "quotesinglbase", "florin", "quotedblbase", "ellipsis", "dagger", "daggerdbl", "circumflex",
    "perthousand", "Scaron", "guilsinglleft", "OE", nullptr, "Zcaron", nullptr, nullptr, "quoteleft", "quoteright",
    "quotedblleft", "quotedblright", "bullet", "endash", "emdash", "tilde", "trademark", "scaron", "guilsinglright",
    "oe", nullptr, "zcaron", "Ydieresis",
    // 0xA0
    "space", "exclamdown", "cent", "sterling", "currency", "yen", "brokenbar", "section", "dieresis", "copyright",
    "ordfeminine", "guillemotleft", "logicalnot", "hyphen", "registered", "macron", "degree", "plusminus",
    "twosuperior", "threesuperior", "acute", "mu", "paragraph", "periodcentered", "cedilla", "onesuperior",
    "ordmasculine", "guillemotright", "onequarter", "onehalf", "threequarters", "questiondown",
    // 0xC0
    "Agrave", "Aacute", "Acircumflex", "Atilde", "Adieresis", "Aring", "AE", "Ccedilla", "Egrave", "Eacute",
    "Ecircumflex", "Edieresis", "Igrave", "Iacute", "Icircumflex", "Idieresis", "Eth", "Ntilde", "Ograve", "Oacute",
    "Ocircumflex", "Otilde", "Odieresis", "multiply", "Oslash", "Ugrave", "Uacute", "Ucircumflex", "Udieresis",
    "Yacute", "Thorn", "germandbls",
    // 0xE0
    "agrave", "aacute", "acircumflex", "atilde", "adieresis", "aring", "ae", "ccedilla", "egrave", "eacute",
    "ecircumflex", "edieresis", "igrave", "iacute", "icircumflex", "idieresis", "eth", "ntilde", "ograve", "oacute",
    "ocircumflex", "otilde", "odieresis", "divide", "oslash", "ugrave", "uacute", "ucircumflex", "udieresis", "yacute",
    "thorn", "ydieresis"};

// Glyph name -> the WinAnsi codes that show it (space and hyphen have two).
const std::multimap<std::string_view, int>& winansi_codes() {
  // Built once, on the first call. The keys are views into string literals, which live as long as
  // the program.
  static const std::multimap<std::string_view, int> codes = [] {
    std::multimap<std::string_view, int> m;
    // The table starts at code 32, hence the shift: index 33 holds "A", which is code 65.
    for (int i = 0; i < 224; ++i)
      if (winansi_names[i]) m.emplace(winansi_names[i], i + 32);
    return m;
  }();
  return codes;
}

// The value after "key " in an AFM metrics line ("C 65 ; WX 667 ; N A ; ...").
std::string_view afm_field(std::string_view line, std::string_view key) {
  // Items are cut at semicolons and trimmed, and the key must be followed by a space, so "N" finds
  // "N A" but not a longer key that starts with N. A missing key gives an empty view, which
  // pdf_load_afm then rejects as a number.
  std::size_t pos = 0;
  while (pos < line.size()) {
    std::size_t end = line.find(';', pos);
    if (end == std::string_view::npos) end = line.size();
    std::string_view item = line.substr(pos, end - pos);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\r')) item.remove_suffix(1);
    if (item.size() > key.size() && item.substr(0, key.size()) == key && item[key.size()] == ' ') {
      item.remove_prefix(key.size() + 1);
      while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
      return item;
    }
    pos = end + 1;
  }
  return {};
}

const font_width* current_metrics(pdf_doc& doc) { return doc.font_metrics.find(doc.current_font); }

// Drawing operators belong inside a page's content stream. Written elsewhere they would land
// between two objects and damage the file, so the drawing calls ask here first.
bool has_page(pdf_doc& doc, const char* operation) {
  if (doc.page_open) return true;
  pdf_fail(doc, std::string(operation) + " outside a page");
  return false;
}

double x_points(const pdf_doc& doc, double x) { return pdf_to_points(doc, x); }
// PDF measures y upwards from the bottom edge. On a page 297 mm high (841.89 points), y = 20 mm is
// 56.69 points from the top and becomes 785.20.
double y_points(const pdf_doc& doc, double y) { return doc.page_height - pdf_to_points(doc, y); }

// PDF names of images: letters, digits and a few marks, so that the name
// needs no escaping in the resources and the content streams.
bool plain_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  // The cast matters: isalnum is undefined for negative values, which a plain char above 127 may
  // have.
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.') return false;
  return true;
}

const pdf_image* find_image(const pdf_doc& doc, std::string_view name) {
  for (const pdf_image& image : doc.image_data)
    if (image.name == name) return &image;
  return nullptr;
}

}  // namespace

// ---- fonts ---------------------------------------------------------------------

void pdf_set_afm_folder(std::string_view folder) { afm_folder() = folder.empty() ? "afm" : std::string(folder); }
const std::string& pdf_afm_folder() { return afm_folder(); }

// Widths are in thousandths of the font size, indexed by WinAnsi code. They are zeroed first, so a
// file that cannot be read, or a glyph it lacks, leaves width 0.
bool pdf_load_afm(const std::string& path, font_width& metrics) {
  metrics.widths.fill(0);
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  bool in_metrics = false;
  int characters = 0;
  int euro = -1;
  const auto& codes = winansi_codes();
  while (std::getline(in, line)) {
    std::string_view l(line);
    if (!in_metrics) {
      in_metrics = l.starts_with("StartCharMetrics");
      continue;
    }
    if (l.starts_with("EndCharMetrics")) break;
    // The code after "C" is ignored and the glyph is found by name. Glyphs outside the font's own
    // encoding carry code -1 there but may still have a WinAnsi code.
    if (!l.starts_with("C ")) continue;
    std::string_view wx = afm_field(l, "WX");
    std::string_view name = afm_field(l, "N");
    unsigned width = 0;
    auto [end, ec] = std::from_chars(wx.data(), wx.data() + wx.size(), width);
    (void)end;
    // Skips lines whose width is missing, negative or too large for the 16-bit table.
    if (ec != std::errc() || width > 0xFFFF) continue;
    ++characters;
    if (name == "Euro") euro = static_cast<int>(width);
    // Sets all codes that share the glyph, so "space" fills both 32 and 160. A name outside
    // WinAnsi gives an empty range and stores nothing.
    auto [first, last] = codes.equal_range(name);
    for (auto it = first; it != last; ++it) metrics.widths[it->second] = static_cast<std::uint16_t>(width);
  }
  // Older metric files have no euro glyph; the euro of these fonts is as
  // wide as their digits.
  if (euro < 0) metrics.widths[0x80] = metrics.widths['0'];
  // A file that opens but holds no usable metrics line counts as unreadable too.
  return characters > 0;
}

// Tries all standard fonts before answering, so that one message lists each unreadable file. It
// needs no document; error may be null and is left alone on success.
bool pdf_check_fonts(std::string* error) {
  std::string failures;
  for (const auto& [font, file] : standard_fonts) {
    font_width metrics;
    std::string path = (std::filesystem::path(pdf_afm_folder()) / file).string();
    if (!pdf_load_afm(path, metrics)) failures += (failures.empty() ? "" : ", ") + path;
  }
  if (failures.empty()) return true;
  if (error) *error = "font metrics cannot be read: " + failures;
  return false;
}

// ---- document --------------------------------------------------------------------

std::unique_ptr<pdf_doc> pdf_doc_new(safe_string* output) {
  auto doc = make_or_null<pdf_doc>();
  if (!doc) return nullptr;
  // Has to come before pdf_set_font below, which refuses names that are not registered here.
  for (const auto& [font, file] : standard_fonts) doc->font_files.set(font, file);
  if (output) {
    // The caller keeps ownership of this buffer, so it must stay alive as long as the document
    // writes to it or pdf_output is used.
    doc->output = output;
  } else {
    doc->own_output = std::make_unique<safe_string>(2048, 1024);
    doc->output = doc->own_output.get();
    doc->owns_output = true;
  }
  pdf_put_text(*doc, "%PDF-1.3\n");
  // Gives the document a valid font from the start and loads its metrics, so an unreadable metrics
  // file already shows in the error here. Helvetica is thereby listed in the resources even if no
  // text uses it.
  pdf_set_font(*doc, 12, "Helvetica");
  return doc;
}

void pdf_doc_free(std::unique_ptr<pdf_doc>& doc) { doc.reset(); }

const safe_string& pdf_output(const pdf_doc& doc) { return *doc.output; }
const std::string& pdf_doc_error(const pdf_doc& doc) { return doc.error; }

// Keeps the first message only, as later failures are often consequences of it. Calls go on after
// a failure, so the caller has to read pdf_doc_error before using the output.
void pdf_fail(pdf_doc& doc, std::string_view message) {
  if (doc.error.empty()) doc.error = message;
}

// Affects later conversions only. The page size is kept in points, so a change in the middle of a
// page does not move its top edge.
void pdf_set_unit(pdf_doc& doc, int unit) { doc.unit = unit; }

// A point is 1/72 inch, so 100 mm become 283.465 points. Other unit values are taken as points
// already.
double pdf_to_points(const pdf_doc& doc, double value) {
  switch (doc.unit) {
    case pdf_unit_mm: return value * 2.83465;
    case pdf_unit_cm: return value * 28.3465;
    case pdf_unit_inch: return value * 72.0;
    default: return value;
  }
}

double pdf_from_points(const pdf_doc& doc, double value) {
  switch (doc.unit) {
    case pdf_unit_mm: return value * 0.35277723881;
    case pdf_unit_cm: return value * 0.035277723881;
    case pdf_unit_inch: return value * 0.013888888889;
    default: return value;
  }
}

// ---- low-level output -------------------------------------------------------------

void pdf_put_byte(pdf_doc& doc, char c) { pdf_put_text(doc, std::string_view(&c, 1)); }

// The other put functions end here too, which keeps byte_offset in step with the output. Object
// offsets and stream lengths are taken from it, so text appended to the buffer by another way
// would make them wrong. A refused append does not advance it.
void pdf_put_text(pdf_doc& doc, std::string_view text) {
  if (!doc.output->append(text)) {
    pdf_fail(doc, "the output buffer is full");
    return;
  }
  doc.byte_offset += static_cast<long>(text.size());
}

void pdf_put_real(pdf_doc& doc, double value) {
  // to_chars writes the C locale's form whatever the process locale is.
  if (!std::isfinite(value)) value = 0;
  // PDF numbers have no exponent form, hence fixed notation with two decimals: 841.89105 is
  // written as 841.89.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
  // Reached when the digits don't fit the buffer, as with 1e100; a valid number must still be
  // written to keep the syntax intact.
  if (ec != std::errc()) {
    pdf_put_text(doc, "0.00");
    return;
  }
  pdf_put_text(doc, std::string_view(buf, static_cast<std::size_t>(end - buf)));
}

void pdf_put_int(pdf_doc& doc, long value) {
  char buf[32];
  // Cannot fail: a 64-bit value needs at most 20 characters with its sign.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;
  pdf_put_text(doc, std::string_view(buf, static_cast<std::size_t>(end - buf)));
}

// Call it directly before writing the object's "n 0 obj", since it records the current position. A
// negative number means the current object_number.
void pdf_mark_object_offset(pdf_doc& doc, int number) {
  if (number < 0) number = doc.object_number;
  doc.object_offsets.set_int(std::to_string(number), doc.byte_offset);
}

// object_number is the next number to be used, so this follows once the current one has been
// taken.
void pdf_next_object(pdf_doc& doc) { ++doc.object_number; }

// Latin-9 differs from Latin-1 in eight places, and WinAnsi keeps those eight characters between
// 0x80 and 0x9F. One byte stays one byte. Measuring and drawing both pass through here, so they
// look at the same codes.
std::string pdf_winansi(std::string_view latin9) {
  std::string out(latin9);
  for (char& c : out) {
    switch (static_cast<unsigned char>(c)) {
      case 0xA4: c = '\x80'; break;  // euro sign
      case 0xA6: c = '\x8A'; break;  // S caron
      case 0xA8: c = '\x9A'; break;  // s caron
      case 0xB4: c = '\x8E'; break;  // Z caron
      case 0xB8: c = '\x9E'; break;  // z caron
      case 0xBC: c = '\x8C'; break;  // OE
      case 0xBD: c = '\x9C'; break;  // oe
      case 0xBE: c = '\x9F'; break;  // Y diaeresis
      default: break;
    }
  }
  return out;
}

// Prepares Latin-9 text for a PDF string in parentheses: "a(b)" becomes "a\(b\)". An unescaped
// parenthesis or backslash could end the string early or change its meaning. Line breaks become a
// backslash and a letter, because a reader would take a raw carriage return for a line feed.
std::string pdf_escape_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : pdf_winansi(text)) {
    switch (c) {
      case '(':
      case ')':
      case '\\':
        out += '\\';
        out += c;
        break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c; break;
    }
  }
  return out;
}

// ---- pages ---------------------------------------------------------------------------

void pdf_begin_page(pdf_doc& doc, double width, double height) {
  if (doc.finished) {
    pdf_fail(doc, "page started after the document was finished");
    return;
  }
  // Lets a caller start the next page without ending the last one.
  if (doc.page_open) pdf_end_page(doc);
  doc.page_width = pdf_to_points(doc, width);
  doc.page_height = pdf_to_points(doc, height);
  doc.current_x = 0;
  doc.current_y = doc.page_height;
  ++doc.page_count;
  // A page takes three numbers in a row: n for the page, n + 1 for its content stream and n + 2
  // for the stream's length. pdf_finish relies on this to compute the page references.
  const int n = doc.object_number;
  pdf_mark_object_offset(doc, n);
  pdf_put_int(doc, n);
  pdf_put_text(doc, " 0 obj\n<</Type /Page\n/Parent 2 0 R\n/Resources 3 0 R\n/MediaBox [0 0 ");
  pdf_put_real(doc, doc.page_width);
  pdf_put_byte(doc, ' ');
  pdf_put_real(doc, doc.page_height);
  pdf_put_text(doc, "]\n/Contents [");
  pdf_put_int(doc, n + 1);
  pdf_put_text(doc, " 0 R ]\n>>\nendobj\n\n");
  pdf_next_object(doc);
  pdf_mark_object_offset(doc, n + 1);
  pdf_put_int(doc, n + 1);
  pdf_put_text(doc, " 0 obj\n<</Length ");
  // The length is a reference because it is not known until pdf_end_page has seen the whole
  // stream.
  pdf_put_int(doc, n + 2);
  pdf_put_text(doc, " 0 R\n>>\nstream\n");
  // Taken right after the "stream" line, so the length counts content bytes only.
  doc.stream_start = doc.byte_offset;
  pdf_next_object(doc);
  doc.font_selected = false;
  doc.page_open = true;
}

// Does nothing without an open page.
void pdf_end_page(pdf_doc& doc) {
  if (!doc.page_open) return;
  doc.page_open = false;
  // Has to be computed before "endstream" is written, or that text would be counted.
  const long length = doc.byte_offset - doc.stream_start;
  pdf_put_text(doc, "endstream\nendobj\n\n");
  // Must still be the number that pdf_begin_page promised as n + 2, so nothing may take an object
  // number while a page is open. That is why images and fonts are written in pdf_finish.
  const int n = doc.object_number;  // the stream's length object
  pdf_mark_object_offset(doc, n);
  pdf_put_int(doc, n);
  pdf_put_text(doc, " 0 obj\n");
  pdf_put_int(doc, length);
  pdf_put_text(doc, "\nendobj\n\n");
  pdf_next_object(doc);
}

// ---- text ------------------------------------------------------------------------------

void pdf_set_font(pdf_doc& doc, int size, const char* font) {
  // A null font keeps the current one and changes only the size. An unknown name leaves both as
  // they were.
  std::string name = font ? font : doc.current_font;
  const char* file = doc.font_files.get(name);
  if (!file) {
    pdf_fail(doc, "unknown font " + name);
    return;
  }
  doc.current_font = name;
  doc.font_size = size;
  // pdf_finish writes a font object and a resource entry for the names collected here.
  doc.fonts_used.set(name, "1");
  if (doc.font_metrics.contains(name)) return;
  font_width metrics;
  metrics.name = name;
  std::string path = (std::filesystem::path(pdf_afm_folder()) / file).string();
  if (!pdf_load_afm(path, metrics)) pdf_fail(doc, "font metrics cannot be read: " + path);
  // Stored even when loading failed: the file is then not tried again, and text in this font
  // measures 0.
  doc.font_metrics.put(std::move(metrics));
}

// The result is in points, not in the document's unit. Four glyphs of width 556 at size 10 give
// 2224 * 10 * 0.001 = 22.24 points.
double pdf_text_width(pdf_doc& doc, std::string_view text) {
  const font_width* metrics = current_metrics(doc);
  if (!metrics) return 0;
  long sum = 0;
  for (char c : pdf_winansi(text)) sum += metrics->widths[static_cast<unsigned char>(c)];
  return doc.font_size * static_cast<double>(sum) * 0.001;
}

// y is the baseline, and x is the left end, the right end or the middle of the text, depending on
// the alignment. Right-aligned text 22.24 points wide at x = 190 mm is shifted by 7.85 mm and
// starts at 182.15.
void pdf_show_text(pdf_doc& doc, double x, double y, std::string_view text, int alignment) {
  if (!has_page(doc, "text")) return;
  pdf_put_text(doc, "BT\n");
  if (!doc.font_selected) {
    pdf_set_font(doc, doc.font_size, nullptr);
    doc.font_selected = true;
  }
  if (alignment == pdf_align_right)
    x -= pdf_from_points(doc, pdf_text_width(doc, text));
  else if (alignment == pdf_align_centre)
    x -= pdf_from_points(doc, pdf_text_width(doc, text)) / 2;
  // Font and size are written with each text, so a pdf_set_font between two texts takes effect
  // without writing anything itself.
  pdf_put_byte(doc, '/');
  pdf_put_text(doc, doc.current_font);
  pdf_put_byte(doc, ' ');
  pdf_put_int(doc, doc.font_size);
  pdf_put_text(doc, " Tf\n0 Tr\n");
  pdf_put_int(doc, doc.font_size);
  pdf_put_text(doc, " TL\n");
  doc.current_x = x_points(doc, x);
  doc.current_y = y_points(doc, y);
  // Tm sets an absolute position, so no text depends on where the previous one ended.
  pdf_put_text(doc, "1 0 0 1 ");
  pdf_put_real(doc, doc.current_x);
  pdf_put_byte(doc, ' ');
  pdf_put_real(doc, doc.current_y);
  pdf_put_text(doc, " Tm\n(");
  pdf_put_text(doc, pdf_escape_text(text));
  pdf_put_text(doc, ") Tj\nET\n");
  // Text, lines, rectangles and images raise this counter when they are drawn; styles, colours and
  // refused calls do not.
  ++doc.drawn;
}

// ---- graphics --------------------------------------------------------------------------

void pdf_set_line_style(pdf_doc& doc, double width, double dash, double gap) {
  if (!has_page(doc, "line style")) return;
  pdf_put_real(doc, pdf_to_points(doc, width));
  pdf_put_text(doc, " w\n");
  if (dash <= 0 && gap <= 0) {
    // A dash array of zeros is not allowed: a solid line.
    pdf_put_text(doc, "[] 0 d\n");
  } else {
    pdf_put_byte(doc, '[');
    pdf_put_real(doc, dash);
    pdf_put_byte(doc, ' ');
    pdf_put_real(doc, gap);
    pdf_put_text(doc, "] 0 d\n");
  }
  // Kept for pdf_rect, which only asks whether it is zero.
  doc.line_width = width;
}

void pdf_line(pdf_doc& doc, double x1, double y1, double x2, double y2) {
  if (!has_page(doc, "line")) return;
  pdf_put_real(doc, x_points(doc, x1));
  pdf_put_byte(doc, ' ');
  pdf_put_real(doc, y_points(doc, y1));
  pdf_put_text(doc, " m\n");
  pdf_put_real(doc, x_points(doc, x2));
  pdf_put_byte(doc, ' ');
  pdf_put_real(doc, y_points(doc, y2));
  pdf_put_text(doc, " l\nS\n");
  ++doc.drawn;
}

// Components run from 0 to 1 and are written with two decimals, so 1/3 becomes 0.33. The operator
// decides the target: "rg" for fills and text, "RG" for lines.
static void put_rgb(pdf_doc& doc, double r, double g, double b, const char* op) {
  if (!has_page(doc, "colour")) return;
  pdf_put_real(doc, r);
  pdf_put_byte(doc, ' ');
  pdf_put_real(doc, g);
  pdf_put_byte(doc, ' ');
  pdf_put_real(doc, b);
  pdf_put_text(doc, op);
}

void pdf_set_fill_rgb(pdf_doc& doc, double red, double green, double blue) { put_rgb(doc, red, green, blue, " rg\n"); }
void pdf_set_stroke_rgb(pdf_doc& doc, double red, double green, double blue) {
  put_rgb(doc, red, green, blue, " RG\n");
}

void pdf_rect(pdf_doc& doc, double x, double y, double width, double height) {
  if (!has_page(doc, "rectangle")) return;
  pdf_put_real(doc, x_points(doc, x));
  pdf_put_byte(doc, ' ');
  pdf_put_real(doc, y_points(doc, y));
  pdf_put_byte(doc, ' ');
  pdf_put_real(doc, pdf_to_points(doc, width));
  pdf_put_byte(doc, ' ');
  // Negative because y is the top edge and the rectangle has to extend downwards: y = 20 mm and
  // height 10 mm on a 297 mm page run from 785.20 down to 756.85 points.
  pdf_put_real(doc, -pdf_to_points(doc, height));
  // "B" fills and strokes, "f" only fills. Width 0 needs its own case, since PDF draws a
  // zero-width line as the thinnest possible one, not as none.
  pdf_put_text(doc, doc.line_width != 0 ? " re\nB\n" : " re\nf\n");
  ++doc.drawn;
}

// ---- images ----------------------------------------------------------------------------

bool jpeg_read_size(const unsigned char* data, std::size_t size, jpeg_info& info) {
  // Walks from marker to marker up to the first frame header, which holds the size, without
  // decoding the picture. Any length that would run past the data ends the walk with false.
  info = jpeg_info{};
  if (size < 2 || data[0] != 0xFF || data[1] != 0xD8) return false;
  std::size_t pos = 2;
  bool adobe = false;
  while (pos < size) {
    if (data[pos] != 0xFF) return false;            // no marker where one must be
    while (pos < size && data[pos] == 0xFF) ++pos;  // fill bytes
    if (pos >= size) return false;
    const unsigned char marker = data[pos++];
    // Markers without a segment.
    if (marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    // The image data or its end before any frame header: not an image we read.
    if (marker == 0xD9 || marker == 0xDA) return false;
    if (size - pos < 2) return false;
    // Big-endian, and it counts its own two bytes but not the marker. A value below 2 is therefore
    // invalid.
    const std::size_t length = (static_cast<std::size_t>(data[pos]) << 8) | data[pos + 1];
    if (length < 2 || length > size - pos) return false;
    if (marker >= 0xC0 && marker <= 0xC3) {
      // The eight bytes are length (2), precision (1), height (2), width (2) and component count
      // (1). Height bytes 0x02 0x58 give 2 * 256 + 88 = 600.
      if (length < 8) return false;
      info.precision = data[pos + 2];
      info.height = (data[pos + 3] << 8) | data[pos + 4];
      info.width = (data[pos + 5] << 8) | data[pos + 6];
      info.components = data[pos + 7];
      // Adobe programs store CMYK values inverted. The flag depends on the Adobe segment standing
      // before the frame header, as the walk ends here.
      info.adobe_inverted = adobe && info.components == 4;
      return info.width > 0 && info.height > 0 && info.components > 0;
    }
    if (marker == 0xEE && length >= 7 && std::memcmp(data + pos + 2, "Adobe", 5) == 0) adobe = true;
    pos += length;
  }
  return false;
}

// Checks the image and keeps its bytes in memory; nothing is written until pdf_finish, so this may
// be called while a page is open. A refusal sets the document's error and leaves the image lists
// unchanged.
bool pdf_add_image(pdf_doc& doc, std::string_view name, const std::string& path) {
  auto refuse = [&](const std::string& why) {
    pdf_fail(doc, "image " + path + ": " + why);
    return false;
  };
  if (!plain_name(name)) return refuse("the name " + std::string(name) + " is not a plain name");
  if (find_image(doc, name)) return refuse("the name " + std::string(name) + " is taken");
  std::ifstream in(path, std::ios::binary);
  if (!in) return refuse("cannot be opened");
  pdf_image image;
  image.name = name;
  image.bytes.assign(std::istreambuf_iterator<char>(in), {});
  if (!jpeg_read_size(image.bytes.data(), image.bytes.size(), image.info)) return refuse("not a JPEG image");
  // The image object is written with a fixed 8 bits per component, and its colour space is looked
  // up by component count, so other values must not get past these checks.
  if (image.info.precision != 8) return refuse("not 8 bits per component");
  if (image.info.components != 1 && image.info.components != 3 && image.info.components != 4)
    return refuse("neither grey, RGB nor CMYK");
  doc.images.set(name, path);
  doc.image_data.push_back(std::move(image));
  return true;
}

void pdf_show_image(pdf_doc& doc, std::string_view name, double x, double y, double width, double height) {
  if (!has_page(doc, "image")) return;
  if (!find_image(doc, name)) {
    pdf_fail(doc, "no image named " + std::string(name));
    return;
  }
  const double w = pdf_to_points(doc, width);
  const double h = pdf_to_points(doc, height);
  // An image fills a square of side 1, which the matrix stretches to w by h with its lower left
  // corner at the given point. Hence y minus h: a 30 mm high image at y = 20 mm has its bottom at
  // 785.20 - 85.04 = 700.16. q and Q keep the matrix from affecting later drawing.
  pdf_put_text(doc, "q\n");
  pdf_put_real(doc, w);
  pdf_put_text(doc, " 0 0 ");
  pdf_put_real(doc, h);
  pdf_put_byte(doc, ' ');
  pdf_put_real(doc, x_points(doc, x));
  pdf_put_byte(doc, ' ');
  pdf_put_real(doc, y_points(doc, y) - h);
  pdf_put_text(doc, " cm\n/");
  pdf_put_text(doc, name);
  pdf_put_text(doc, " Do\nQ\n");
  ++doc.drawn;
}

// Writes two objects, the image and its length, and so uses two numbers; pdf_finish counts on
// that. The JPEG bytes go out unchanged, as DCTDecode is the reader's JPEG decoder. Returns the
// image's index, counted from 0.
int pdf_write_jpeg_xobject(pdf_doc& doc, const pdf_image& image) {
  static constexpr const char* spaces[] = {nullptr, "/DeviceGray", nullptr, "/DeviceRGB", "/DeviceCMYK"};
  const int n = doc.object_number;
  pdf_mark_object_offset(doc, n);
  pdf_put_int(doc, n);
  pdf_put_text(doc, " 0 obj\n<< /Type /XObject /Subtype /Image /Name /");
  pdf_put_text(doc, image.name);
  pdf_put_text(doc, " /Width ");
  pdf_put_int(doc, image.info.width);
  pdf_put_text(doc, " /Height ");
  pdf_put_int(doc, image.info.height);
  pdf_put_text(doc, "\n/BitsPerComponent 8 /ColorSpace ");
  pdf_put_text(doc, spaces[image.info.components]);
  // One pair for each of the four CMYK components, turning the inverted values back.
  if (image.info.adobe_inverted) pdf_put_text(doc, " /Decode [1 0 1 0 1 0 1 0]");
  pdf_put_text(doc, " /Length ");
  pdf_put_int(doc, n + 1);
  pdf_put_text(doc, " 0 R /Filter /DCTDecode >>\nstream\n");
  pdf_put_text(doc, std::string_view(reinterpret_cast<const char*>(image.bytes.data()), image.bytes.size()));
  pdf_put_text(doc, "\nendstream\nendobj\n");
  pdf_next_object(doc);
  pdf_mark_object_offset(doc, n + 1);
  pdf_put_int(doc, n + 1);
  pdf_put_text(doc, " 0 obj\n");
  pdf_put_int(doc, static_cast<long>(image.bytes.size()));
  pdf_put_text(doc, "\nendobj\n");
  pdf_next_object(doc);
  return doc.image_counter++;
}

// ---- finishing ----------------------------------------------------------------------------

void pdf_finish(pdf_doc& doc) {
  // A second call adds nothing, and pdf_begin_page refuses new pages once the flag is set.
  if (doc.finished) return;
  if (doc.page_open) pdf_end_page(doc);
  doc.finished = true;
  // The fixed objects come last because the page count, images and fonts are only known now. Their
  // place in the file doesn't matter, since readers find objects by offset.
  pdf_mark_object_offset(doc, 1);
  pdf_put_text(doc, "1 0 obj\n<<\n/Type /Catalog\n/Pages 2 0 R\n>>\nendobj\n\n");
  pdf_mark_object_offset(doc, 2);
  pdf_put_text(doc, "2 0 obj\n<<\n/Type /Pages\n/Count ");
  pdf_put_int(doc, doc.page_count);
  pdf_put_text(doc, "\n/Kids [");
  for (int k = 0; k < doc.page_count; ++k) {
    // Pages start at object 4 and take three numbers each, so the third page (k = 2) is object 10.
    pdf_put_int(doc, 4 + 3 * k);
    pdf_put_text(doc, " 0 R ");
  }
  pdf_put_text(doc, "]\n>>\nendobj\n\n");

  // The fonts in one order for the resources and their objects.
  std::vector<std::string> fonts;
  for (const kv& f : doc.fonts_used) fonts.push_back(f.name);
  const int images = static_cast<int>(doc.image_data.size());
  pdf_mark_object_offset(doc, 3);
  pdf_put_text(doc, "3 0 obj\n<<\n/ProcSet[/PDF /Text /ImageC]\n/XObject << ");
  for (int i = 0; i < images; ++i) {
    pdf_put_byte(doc, '/');
    pdf_put_text(doc, doc.image_data[static_cast<std::size_t>(i)].name);
    pdf_put_byte(doc, ' ');
    // Refers to objects not written yet: image i will get the current number plus 2 * i, and the
    // fonts follow after all images. With object_number 7 and two images, these are 7 and 9, and
    // the first font is 11. The loops below must write them in exactly this order.
    pdf_put_int(doc, doc.object_number + 2 * i);
    pdf_put_text(doc, " 0 R ");
  }
  pdf_put_text(doc, "  >>\n/Font <<\n");
  for (std::size_t j = 0; j < fonts.size(); ++j) {
    pdf_put_byte(doc, '/');
    pdf_put_text(doc, fonts[j]);
    pdf_put_byte(doc, ' ');
    pdf_put_int(doc, doc.object_number + 2 * images + static_cast<int>(j));
    pdf_put_text(doc, " 0 R \n");
  }
  pdf_put_text(doc, ">>\n>>\nendobj\n\n");

  for (const pdf_image& image : doc.image_data) pdf_write_jpeg_xobject(doc, image);
  for (const std::string& font : fonts) {
    pdf_mark_object_offset(doc, -1);
    pdf_put_int(doc, doc.object_number);
    pdf_put_text(doc, " 0 obj\n<<\n/Type /Font\n/Subtype /Type1\n/Encoding /WinAnsiEncoding\n/Name /");
    pdf_put_text(doc, font);
    pdf_put_text(doc, "\n/BaseFont /");
    pdf_put_text(doc, font);
    pdf_put_text(doc, "\n>>\nendobj\n\n");
    pdf_next_object(doc);
  }

  // Saved before the table is written, because startxref has to point at its first byte.
  const long xref = doc.byte_offset;
  pdf_put_text(doc, "xref\n0 ");
  // object_number is one above the highest number used, which equals the entry count including the
  // free entry 0.
  pdf_put_int(doc, doc.object_number);
  pdf_put_text(doc, "\n0000000000 65535 f \n");
  for (int n = 1; n < doc.object_number; ++n) {
    char line[32];
    // Each entry must be exactly 20 bytes, as readers compute its position from the object number;
    // the space before the line feed belongs to that length.
    std::snprintf(line, sizeof line, "%010ld 00000 n \n", doc.object_offsets.get_int(std::to_string(n)));
    pdf_put_text(doc, line);
  }
  pdf_put_text(doc, "trailer\n<<\n/Size ");
  pdf_put_int(doc, doc.object_number);
  pdf_put_text(doc, "\n/Root 1 0 R \n>>\nstartxref\n");
  pdf_put_int(doc, xref);
  pdf_put_text(doc, "\n%%EOF\n");
}

}  // namespace nv
