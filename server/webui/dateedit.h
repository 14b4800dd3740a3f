// The date edit: a day-month-year input, an optional hours:minutes input
// and a month calendar (year select, month links, day links from Monday),
// always shown or opened by a button. The calendar's links post
// "command|date|time" under the widget's name.
//
// Bound value (binding.h): in text mode a text "yyyy-mm-dd" or
// "yyyy-mm-dd hh:mm:00"; in pair mode two 32-bit numbers (date yyyymmdd,
// time hhmmsscc).
#pragma once

#include "server/webui/binding.h"
#include "server/webui/visual_object.h"

namespace nv {

class loc_table;

class visual_dateedit : public visual_object {
 public:
  ~visual_dateedit() override { binding_release(binding); }
  widget_binding binding;
  long date = 19000101;  // 0 = no date
  long time = 0;
  int text_mode = 1;
  const char* selected_class = nullptr;
  const char* other_class = nullptr;
  const char* heading_class = nullptr;
  int first_year = 0, last_year = 0;
  int with_time = 0;
  int calendar_button = 0;
  const loc_table* texts = nullptr;
  int date_tab = 0, time_tab = 0;
  int calendar_open = 0;
};

// The year range starts as a window around the current year.
visual_dateedit* visual_dateedit_new(web_form* form, const char* class_style, const widget_binding& binding,
                                     const char* selected_class, const char* other_class, const char* heading_class,
                                     int with_time, const loc_table* texts);
void visual_dateedit_set_year_range(visual_object* w, int first, int last);
void visual_dateedit_enable_calendar(visual_object* w);
void visual_dateedit_set_pair_mode(visual_object* w);

// The calendar layout of a month: the column of its 1st (0 = Monday) and
// the number of week rows (4 to 6).
int dateedit_first_column(int year, int month);
int dateedit_week_rows(int year, int month);

}  // namespace nv
