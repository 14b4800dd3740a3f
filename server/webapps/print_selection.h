// The print selection: which pages of the configuration application's tree
// "/print" (HTML print kind 1) and "/pdfprint" (PDF print kind 2) print.
// A page is selected when its navigator variable "print_page_<page>" is "1".
// The configuration application registers the three selection pages in its
// tree "top" (print_selection_add_pages); its print tool button leads to
// the page print_selection_page_for gives for the page being shown.
#pragma once

#include <string>
#include <string_view>

namespace nv {

struct navigator;
struct navigator_page;
class web_form;

// "print_page_%s" with the page name.
std::string print_selection_variable(std::string_view page);
// Builds the selection of a mode (1 HTML, 2 PDF) into the page's form: the
// buttons select all, select none and the print window, the hint, and the
// direct children of "top" of that print kind in tables of 13 entries,
// side by side.
void print_selection_build(navigator_page* page, web_form* form, int mode);
// Sets the selection variable of every available direct child of "top" of
// the mode's print kind to "1" (on) or "0".
void print_selection_set_all(navigator* nav, int mode, bool on);
// "page_print_html", "page_print_pdf" and "page_print_html_pdf" (the HTML
// selection, then the PDF one when the session pool has "has_systel"),
// titled with the text "page_print"; the caller links them into its tree.
void print_selection_add_pages(navigator* nav);
// The selection page for the print kind of the page shown: 0
// "page_print_html_pdf", 1 "page_print_html", 2 "page_print_pdf".
const char* print_selection_page_for(int print_kind);

}  // namespace nv
