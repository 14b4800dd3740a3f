// Special widgets: the timeline (runs of equal slot values as coloured
// cells), the upload field (a multipart form after the main form), the
// value link (a link that posts a key) and the step navigation of a page
// sequence (a wizard through pages).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/webui/binding.h"
#include "server/webui/visual_object.h"

namespace nv {

struct navigator;

// ---------------------------------------------------------------------------
// Timeline. The load accessor gets a std::vector<std::uint8_t>* (size 0):
// one palette index 0 to 31 per slot, or 255 for a gap.

constexpr std::uint8_t timeline_gap = 255;

class visual_timeline : public visual_object {
 public:
  ~visual_timeline() override { binding_release(binding); }
  widget_binding binding;
  std::vector<std::uint8_t> slots;
  int slot_width = 1, row_height = 1;
  std::array<std::uint8_t, 32> red{}, green{}, blue{};
  std::array<std::optional<std::string>, 32> names;
  const char* cell_class = nullptr;  // not copied
  int slots_per_label = 1;
  int scale_shown = 0;
};

visual_timeline* visual_timeline_new(web_form* form, const char* class_style, const widget_binding& binding,
                                     int slot_width, int row_height, int slots_per_label, int scale_shown,
                                     const char* cell_class);
// The name is copied only when the entry has none yet.
void visual_timeline_set_entry(visual_object* w, int index, int red, int green, int blue, const char* name);
// The raw HTML of the timeline (scale and slot table).
std::string visual_timeline_markup(const visual_timeline* t);

// ---------------------------------------------------------------------------
// Upload field: the form "upload" (multipart) with the file input
// "userfile". The handler runs in every load pass; visual_upload_take
// hands it the uploaded file once.

class visual_upload_field : public visual_object {
 public:
  std::string action, submit_text, label_text, accepted_types;
  void* handler_data = nullptr;
};

using upload_handler_fn = void (*)(visual_object* field);

visual_upload_field* visual_upload_field_new(web_form* form, const char* class_style, const char* action,
                                             const char* accepted_types, const char* label_text,
                                             const char* submit_text);
void visual_upload_set_handler(visual_object* field, upload_handler_fn handler, void* data);
void* visual_upload_handler_data(visual_object* field);
// The file of the request that brought it (its bytes and base name); false
// when none is waiting. The file is consumed: later calls answer false.
bool visual_upload_take(visual_object* field, std::string* data, std::string* file_name);

// ---------------------------------------------------------------------------
// Value link: posts its key; a target containing "/" becomes the page's
// forward, any other target is jumped to; then the callback runs.

using file_link_click_fn = int (*)(navigator* nav, void* user, const char* posted);

class visual_file_link : public visual_object {
 public:
  std::optional<std::string> text, image, hover_image, key, target;
  file_link_click_fn click = nullptr;
  void* user = nullptr;
};

visual_file_link* visual_file_link_new(web_form* form, const char* class_style, const char* text, const char* image,
                                       const char* hover_image, const char* name, const char* key, const char* target,
                                       file_link_click_fn click, void* user);

// ---------------------------------------------------------------------------
// Page sequence and its step navigation.

struct page_sequence {
  navigator* nav = nullptr;
  std::vector<std::string> pages;
  std::string finished_text;
  std::string step_format;  // two ints: the step number and the step count
};

struct page_sequence_position {
  int step = -1;  // from 1; -1 when the page is not in the sequence
  int count = 0;
  std::optional<std::string> previous, next;
};

page_sequence* page_sequence_new(navigator* nav, const char* finished_text, const char* step_format);
void page_sequence_add(page_sequence* s, const char* page);
void page_sequence_clear(page_sequence* s);
void page_sequence_free(page_sequence* s);
// Pages count only when the navigator has them and they are available.
page_sequence_position page_sequence_locate(const page_sequence* s, const char* current);
visual_object* page_sequence_nav_new(page_sequence* s, const char* current, const char* grid_class,
                                     const char* image_class, const char* text_class, const char* button_cell_class,
                                     const char* image);
// The step text: the format applied to (step, count); a format that asks
// for anything but two ints is written as it stands.
std::string page_sequence_step_text(const std::string& format, int step, int count);

}  // namespace nv
