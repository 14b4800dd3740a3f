// The print selection: which pages of the configuration application's tree
// "/print" (HTML print kind 1) and "/pdfprint" (PDF print kind 2) print.
// A page is selected when its navigator variable "print_page_<page>" is "1".
#pragma once

#include <string>
#include <string_view>

namespace nv {

struct navigator;
struct navigator_page;
class web_form;

// "print_page_%s" with the page name.
std::string print_selection_variable(std::string_view page);

}  // namespace nv
