// A small single-pass writer of PDF 1.3 documents: pages with one content
// stream each, text in the standard Type 1 fonts Helvetica, Times-Roman and
// Courier (widths from their AFM metric files), lines, rectangles, fill and
// stroke colours, and JPEG images as image XObjects.
//
// Lengths are given in the document's unit (millimetres, centimetres,
// inches or points) and converted to points; positions are measured from the
// top-left corner of the page with y growing downwards. Texts are the
// server's Latin-9 text; they are written in WinAnsiEncoding (the euro sign,
// Latin-9's 0xA4, becomes 0x80). Every number is written in the C locale.
//
// Failures do not stop the writer: the first one is kept in the document's
// error text (pdf_doc_error), which the caller checks before sending the
// document. The output stays a well-formed PDF whatever failed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/core/hash_table.h"
#include "server/core/pairs.h"
#include "server/core/prop_list.h"
#include "server/core/safe_string.h"

namespace nv {

// The character widths of one font, in thousandths of the font size, by
// WinAnsiEncoding code (0 for characters without metrics).
struct font_width {
  std::string name;
  std::array<std::uint16_t, 256> widths{};
};
template <>
struct hash_traits<font_width> : member_key_traits<font_width, &font_width::name> {};

// The size and colour layout of a JPEG image, read from its start-of-frame
// segment.
struct jpeg_info {
  int width = 0;
  int height = 0;
  int components = 0;           // 1 grey, 3 YCbCr/RGB, 4 CMYK
  int precision = 0;            // bits per component
  bool adobe_inverted = false;  // CMYK written inverted (an Adobe APP14 segment)
};

enum pdf_unit { pdf_unit_mm = 0, pdf_unit_cm = 1, pdf_unit_inch = 2, pdf_unit_pt = 3 };
enum pdf_align { pdf_align_left = 0, pdf_align_right = 1, pdf_align_centre = 2 };

struct pdf_image {
  std::string name;
  jpeg_info info;
  std::vector<unsigned char> bytes;
};

struct pdf_doc {
  prop_list font_files;      // font name -> AFM file name
  prop_list object_offsets;  // object number -> byte offset
  prop_list fonts_used;      // font name -> 1
  prop_list images;          // image name -> JPEG file path
  hash_table<font_width> font_metrics{33};
  safe_string* output = nullptr;
  double current_x = 0;
  double current_y = 0;
  double page_width = 0;
  double page_height = 0;
  int page_count = 0;
  int object_number = 4;
  int font_size = 8;
  long byte_offset = 0;
  long stream_start = 0;
  bool font_selected = false;
  int image_counter = 1;
  double line_width = 1.0;
  std::string current_font;
  int unit = pdf_unit_pt;
  bool owns_output = false;

  // The document's own output buffer (when it owns it).
  std::unique_ptr<safe_string> own_output;
  // The images that were read, in the order they were added.
  std::vector<pdf_image> image_data;
  // The first failure, or empty.
  std::string error;
  // A page is open (between pdf_begin_page and pdf_end_page).
  bool page_open = false;
  bool finished = false;
  // Grows with every drawing operation (text, line, rectangle, image), so
  // that the layout can tell whether a box drew anything.
  long drawn = 0;
  // Set by the layout boxes when a box can never be placed: the layout
  // stops there.
  bool stopped = false;
};

// The folder the AFM files are read from (default "afm" in the working
// folder); start-up sets it from the setting "path:afm".
void pdf_set_afm_folder(std::string_view folder);
const std::string& pdf_afm_folder();
// Loads the metrics of the three fonts; false with the reason in error
// when a file is missing or holds no metrics.
bool pdf_check_fonts(std::string* error);

// A new document writing into output (a caller's buffer, for example a reply
// that already holds header lines) or, for null, into its own buffer.
std::unique_ptr<pdf_doc> pdf_doc_new(safe_string* output);
void pdf_doc_free(std::unique_ptr<pdf_doc>& doc);
// The text the document is written into.
const safe_string& pdf_output(const pdf_doc& doc);
// The first failure of the document, or "".
const std::string& pdf_doc_error(const pdf_doc& doc);
// Records a failure (the first one is kept).
void pdf_fail(pdf_doc& doc, std::string_view message);

void pdf_set_unit(pdf_doc& doc, int unit);
double pdf_to_points(const pdf_doc& doc, double value);
double pdf_from_points(const pdf_doc& doc, double value);

void pdf_begin_page(pdf_doc& doc, double width, double height);
void pdf_end_page(pdf_doc& doc);
// font null: the current font.
void pdf_set_font(pdf_doc& doc, int size, const char* font);
// In points.
double pdf_text_width(pdf_doc& doc, std::string_view text);
void pdf_show_text(pdf_doc& doc, double x, double y, std::string_view text, int alignment);
void pdf_set_line_style(pdf_doc& doc, double width, double dash, double gap);
void pdf_line(pdf_doc& doc, double x1, double y1, double x2, double y2);
void pdf_set_fill_rgb(pdf_doc& doc, double red, double green, double blue);
void pdf_set_stroke_rgb(pdf_doc& doc, double red, double green, double blue);
void pdf_rect(pdf_doc& doc, double x, double y, double width, double height);
// Reads the JPEG file and adds it to the document's images under the name;
// false (recorded as the document's error) when it cannot be read.
bool pdf_add_image(pdf_doc& doc, std::string_view name, const std::string& path);
// Draws an added image with its top-left corner at (x, y) and the given
// size, all in document units.
void pdf_show_image(pdf_doc& doc, std::string_view name, double x, double y, double width, double height);
void pdf_finish(pdf_doc& doc);

// ---- low-level operations ----------------------------------------------------
void pdf_put_byte(pdf_doc& doc, char c);
void pdf_put_text(pdf_doc& doc, std::string_view text);
void pdf_put_real(pdf_doc& doc, double value);  // "%.2f" in the C locale
void pdf_put_int(pdf_doc& doc, long value);
// number -1: the current object number.
void pdf_mark_object_offset(pdf_doc& doc, int number);
void pdf_next_object(pdf_doc& doc);
// The text as WinAnsi bytes for a string literal: "(", ")" and a backslash
// get a backslash before them, line ends are written as \n and \r.
std::string pdf_escape_text(std::string_view text);
// Latin-9 to WinAnsiEncoding.
std::string pdf_winansi(std::string_view latin9);
// Writes the image's XObject and its length object; returns the image index.
int pdf_write_jpeg_xobject(pdf_doc& doc, const pdf_image& image);
// Reads the widths of an AFM file (by glyph name, at their WinAnsi codes).
bool pdf_load_afm(const std::string& path, font_width& metrics);
// The size and layout of a JPEG image in memory; false for anything that is
// not a JPEG image with a start-of-frame segment. Never reads past size.
bool jpeg_read_size(const unsigned char* data, std::size_t size, jpeg_info& info);

}  // namespace nv
