// The mini set-up "/miniset" (the URL map's "miniset" row, declared with
// "variant:mini"): one page of a small PBX's lines and extensions on the
// session pool, with send and revert through "/job".
#pragma once

namespace nv {

struct navigator;
struct navigator_page;
class web_form;
class visual_object;

// Declares the agent "wsx_miniset".
int wsx_miniset();

// The page tree of a navigator: "top" (the mini page), the error pages,
// "data_integrity" and, for administrators, the receive and send pages and
// the save-as download producer.
void miniset_build_pages(navigator* nav);
// The mini page "top": lines, extensions and the information box on a
// suitable PBX, the sorry box on another, the PBX interfaces and the first
// read without a configuration.
int miniset_page_render(navigator_page* page, web_form* form);
// The extension list: number, name, phone type and access class of every
// extension slot that a port carries (from slot 1 with "fnp").
visual_object* miniset_extension_list(navigator_page* page, web_form* form);
// Prepare: the derived lines and phone ports rebuilt from the pool.
void miniset_page_prepare(navigator_page* page);
// Before-apply: call variant 2 of every line takes variant 1, a line whose
// variant 3 holds an extension gets variant 3 switched on; then the lines,
// the number plan and the phone ports are written back.
void miniset_page_apply_before(navigator_page* page);

}  // namespace nv
