// The replies and the number cell of the contact application that other
// code and the tests use; its operations are in contact_ops.h.
#pragma once

#include <string>

namespace nv {

struct request_ctx;
struct user_object;
struct web_form;
class visual_object;

// The reply to a "call" request: "<ok/>" only when the session's user has a
// desktop client at the requesting address that received the dial message.
std::string contact_call_reply(request_ctx* ctx);
// The reply to "/contactimages/con_<id>.img" with the picture, for a
// logged-in user who may read the contact; empty otherwise (not found).
std::string contact_image_reply(request_ctx* ctx);

// The cell of a number by its type: a dial button (0, 1, 4), a mail link
// (2), a web link (3), a text span (5), plain text otherwise.
visual_object* contact_number_cell(web_form* form, int type, const std::string& number, const std::string& dial_data,
                                   const std::string& name);

}  // namespace nv
