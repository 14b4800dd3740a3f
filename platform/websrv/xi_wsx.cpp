// Decoding of "WSX_REQBIN" request bodies.
#include <memory>

#include "platform/sfl/sfl_file.h"
#include "platform/websrv/websrv.h"

// The caller owns the result and releases it with xi_wsx_request_free; until the final release()
// the unique_ptr frees it on an early return.
xi_wsx_request *xi_wsx_request_decode(const void *body, std::size_t size) {
    if (!body) return nullptr;
    auto req = std::make_unique<xi_wsx_request>();
    std::uint8_t in_file = 0;
    std::uint32_t post_len = 0, sym_len = 0, cfg_len = 0;
    const std::uint8_t *post = nullptr, *sym = nullptr, *cfg = nullptr;
    // Thirteen letters match thirteen output pointers in order; the three h H pairs each fill a
    // length and a pointer to its bytes, so letters and pointers must change together.
    int n = sfl_exdr_unpack(static_cast<const std::uint8_t *>(body), size, "sssssbqhHhHhH", &req->method, &req->query,
                            &req->host, &req->path, &req->post_file, &in_file, &req->post_size, &post_len, &post,
                            &sym_len, &sym, &cfg_len, &cfg);
    if (n < 0) return nullptr;
    req->post_in_file = in_file != 0;
    if (req->post_in_file) {
        // A body kept in a file needs a file name and no inline bytes; otherwise the inline length
        // must equal the declared size.
        if (req->post_file.empty() || post_len != 0) return nullptr;
    } else {
        req->post_file.clear();
        if (post_len != req->post_size) return nullptr;
        req->post_data.assign(reinterpret_cast<const char *>(post), post_len);
    }
    req->symbols.assign(reinterpret_cast<const char *>(sym), sym_len);
    req->config.assign(reinterpret_cast<const char *>(cfg), cfg_len);
    return req.release();
}

xi_wsx_request *xi_wsx_request_decode(const smt_event *event) {
    if (!event) return nullptr;
    return xi_wsx_request_decode(event->body.data(), event->body.size());
}

void xi_wsx_request_free(xi_wsx_request *request) { delete request; }

bool xi_wsx_request_body(const xi_wsx_request *request, std::string *out) {
    if (!request || !out) return false;
    if (!request->post_in_file) {
        *out = request->post_data;
        return true;
    }
    auto content = sfl_file_read_all(request->post_file);
    // With post_size 10, a file of 11 bytes is cut to 10 and one of 9 fails, leaving *out
    // untouched.
    if (!content || content->size() < request->post_size) return false;
    content->resize(request->post_size);  // drop the NUL after the body
    *out = std::move(*content);
    return true;
}
