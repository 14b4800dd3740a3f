/*
 * A group read is set up in two steps: the button carries the mask to its click handler inside the
 * user pointer, and the handler stores the job script and the way back in the session, where both
 * outlast the request.
 */
#include "server/cfgpages/cfg_read_group.h"

#include <cstdint>
#include <string>

#include "server/cfgpages/cfg_page_frame.h"
#include "server/core/session_manager.h"
#include "server/pbxlink/job_scripts.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_texts.h"

void cfg_read_group(nv::navigator* nav, std::uint16_t group_mask) {
    cfg_pool* pool = cfg_nav_pool(nav);
    if (!pool || !nav->session)
        return;
    if (pool_is_remote(pool))
        job_script_remote_read(*nav->session, cfgp_remote_number(pool), group_mask, 1);
    else
        job_script_pbx_read(*nav->session, 1, group_mask, 1);
    nav->session->variables.set("return", "/nvcfg");
    if (nav->current)
        nav->session->variables.set("return_page", *nav->current);
}

nv::visual_button* cfg_read_group_button_new(nv::navigator_page* page, nv::web_form* form, const char* text_key,
                                             std::uint16_t group_mask) {
    // Kept in a named local because the button takes its c_str(), which must stay valid during the
    // call; without a session the plain "/job" serves.
    const std::string target = page->nav && page->nav->session ? job_page_url(*page->nav->session) : "/job";
    return nv::visual_button_new(
        form, {.class_style = "pushbtn",
               .kind = 1,
               .text = pbx_text(text_key),
               .name = "read_group",
               .target = target.c_str(),
               .click =
                   [](nv::navigator* nav, void* user) {
                       // The mask is the pointer's value, not an address: 0x0004 travels as
                       // pointer 4 and must never be dereferenced or freed.
                       cfg_read_group(nav, static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(user)));
                   },
               .user = reinterpret_cast<void*>(static_cast<std::uintptr_t>(group_mask))});
}
