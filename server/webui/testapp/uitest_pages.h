// The page builders of the test application, one file per group of pages.
#pragma once

namespace nv {

class web_form;
struct navigator_page;

// The hidden submit and the links to every page of the application.
void uitest_add_page_links(web_form* form);

// Every form of the check box and the selection widget.
int uitest_build_choice(navigator_page* page, web_form* form);
// A model table view over a configuration pool fixture.
int uitest_build_model(navigator_page* page, web_form* form);

}  // namespace nv
