// The request simulator of the configuration page tests: runs the
// toolkit's real request cycle in process, as the configuration
// application's agent does for one request, for a session of a given user
// on a fixture PBX (the session's pool is the fixture).  Requests are
// decoded from URL-encoded bodies as a browser sends them; the reply page
// is read back with libxml2's HTML parser into its form fields.
#pragma once

#include <gtest/gtest.h>
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "server/cfgpages/pbx_profi_pages.h"
#include "server/cfgpages/tests/cfg_fixtures.h"
#include "server/cfgpages/tests/page_services_fixture.h"
#include "server/core/core_flags.h"
#include "server/core/login_limit.h"
#include "server/core/server_state.h"
#include "server/core/session_manager.h"
#include "server/core/users.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_derive.h"
#include "server/pbxmodel/pbx_models.h"
#include "server/webui/request.h"

namespace cfgtest {

// One form field of a page as a browser sees it.
struct form_field {
    std::string name;
    std::string kind;   // input type, "select" or "textarea"
    std::string value;  // Latin-9; a select's selected option
    std::vector<std::string> options;
    int max_length = -1;
    bool disabled = false;
    bool checked = false;
};

// The median of a benchmark's times (sorts them; 0 when empty).
inline double p50(std::vector<double>& ms) {
    std::sort(ms.begin(), ms.end());
    return ms.empty() ? 0 : ms[ms.size() / 2];
}

// The 99th percentile of a benchmark's times (sorts them; 0 when empty).
inline double p99(std::vector<double>& ms) {
    std::sort(ms.begin(), ms.end());
    return ms.empty() ? 0 : ms[std::min(ms.size() - 1, static_cast<size_t>(static_cast<double>(ms.size()) * 0.99))];
}

// The job script a page wrote into the session, one step a line.
inline std::string session_job_script(const nv::session_object* s) {
    std::string out;
    for (long i = 1; i <= s->variables.get_int("num_jobs"); ++i)
        out += std::string(s->variables.get_or_empty("job" + std::to_string(i))) + "\n";
    return out;
}

// Compares the text with the golden file tests/golden/<file> (bytes as
// they are); with NV_UPDATE_GOLDEN set it writes the file instead.
inline void expect_golden(const std::string& file, const std::string& text) {
    const std::string path = std::string(NV_SOURCE_DIR) + "/server/cfgpages/tests/golden/" + file;
    if (std::getenv("NV_UPDATE_GOLDEN")) {
        std::ofstream(path, std::ios::binary) << text;
        return;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path << " (NV_UPDATE_GOLDEN=1 writes it)";
    std::stringstream want;
    want << in.rdbuf();
    EXPECT_EQ(text, want.str()) << file;
}

// Times one request per benchmark iteration (request(n) for the n-th) and
// reports the p99 in milliseconds ("p99_ms") and the fields of the last
// page ("fields").
template <class State, class Sim, class Request>
void time_requests(State& state, Sim& sim, Request request) {
    std::vector<double> ms;
    int n = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        request(n++);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        volatile size_t size = sim.html().size();
        (void)size;
    }
    state.counters["fields"] = static_cast<double>(sim.fields().size());
    state.counters["p99_ms"] = p99(ms);
}

// The field of that name among a page's fields, or null.
inline const form_field* find(const std::vector<form_field>& fields, const std::string& name) {
    for (const form_field& f : fields)
        if (f.name == name)
            return &f;
    return nullptr;
}

// True when the page offers the field for editing (a disabled select is
// shown as text, a disabled edit or check box as a disabled field).
inline bool editable(const std::vector<form_field>& fields, const std::string& name) {
    const form_field* f = find(fields, name);
    return f && !f->disabled;
}

// A pool element's text ("" when it has none).
inline std::string text_of(const cfg_pool* pool, int module, int element, int index) {
    std::string s;
    cfgp_get_string(pool, module, element, index, s);
    return s;
}

// Latin-9 text of libxml2's UTF-8.
inline std::string latin9(const xmlChar* utf8) {
    std::string out;
    if (!utf8)
        return out;
    for (const unsigned char* p = utf8; *p;) {
        unsigned c = *p++;
        if (c >= 0x80) {
            int more = c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : 1;
            c &= more == 3 ? 0x07 : more == 2 ? 0x0f : 0x1f;
            for (; more > 0 && *p; --more)
                c = (c << 6) | (*p++ & 0x3f);
        }
        out += c == 0x20ac ? '\xa4' : c < 0x100 ? static_cast<char>(c) : '?';
    }
    return out;
}

inline std::string attr(xmlNode* n, const char* name) {
    xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
    std::string s = latin9(v);
    xmlFree(v);
    return s;
}
inline bool has_attr(xmlNode* n, const char* name) {
    return xmlHasProp(n, reinterpret_cast<const xmlChar*>(name)) != nullptr;
}

// A parsed reply page.
struct page_doc {
    htmlDocPtr doc = nullptr;
    explicit page_doc(const std::string& html) {
        doc = htmlReadMemory(html.data(), static_cast<int>(html.size()), "page.html", "ISO-8859-15",
                             HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
    }
    ~page_doc() { xmlFreeDoc(doc); }
    page_doc(const page_doc&) = delete;
    page_doc& operator=(const page_doc&) = delete;

    // The fields of the form "mainform", in page order.
    std::vector<form_field> fields() const {
        std::vector<form_field> out;
        walk(xmlDocGetRootElement(doc), out);
        return out;
    }
    // The page's text (every text node, Latin-9).
    std::string text() const {
        xmlChar* t = xmlNodeGetContent(reinterpret_cast<xmlNode*>(doc));
        std::string s = latin9(t);
        xmlFree(t);
        return s;
    }

  private:
    static void walk(xmlNode* n, std::vector<form_field>& out) {
        for (; n; n = n->next) {
            if (n->type != XML_ELEMENT_NODE)
                continue;
            const std::string tag = reinterpret_cast<const char*>(n->name);
            if ((tag == "input" || tag == "select" || tag == "textarea") && has_attr(n, "name")) {
                form_field f;
                f.name = attr(n, "name");
                f.disabled = has_attr(n, "disabled");
                if (tag == "input") {
                    f.kind = has_attr(n, "type") ? attr(n, "type") : "text";
                    f.value = attr(n, "value");
                    f.checked = has_attr(n, "checked");
                    if (has_attr(n, "maxlength"))
                        f.max_length = std::atoi(attr(n, "maxlength").c_str());
                } else if (tag == "textarea") {
                    f.kind = tag;
                    xmlChar* t = xmlNodeGetContent(n);
                    f.value = latin9(t);
                    xmlFree(t);
                } else {
                    f.kind = tag;
                    bool chosen = false;
                    for (xmlNode* o = n->children; o; o = o->next) {
                        if (o->type != XML_ELEMENT_NODE ||
                            std::string(reinterpret_cast<const char*>(o->name)) != "option")
                            continue;
                        f.options.push_back(attr(o, "value"));
                        if (has_attr(o, "selected") || (!chosen && f.value.empty())) {
                            f.value = f.options.back();
                            chosen = has_attr(o, "selected");
                        }
                    }
                }
                out.push_back(std::move(f));
            }
            walk(n->children, out);
        }
    }
};

// What a browser posts for the fields (submit buttons and unchecked check
// boxes post nothing).
inline std::vector<std::pair<std::string, std::string>> browser_post(const std::vector<form_field>& fields) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const form_field& f : fields) {
        if (f.disabled || f.kind == "submit" || f.kind == "button" || f.kind == "image")
            continue;
        if ((f.kind == "checkbox" || f.kind == "radio") && !f.checked)
            continue;
        out.emplace_back(f.name, f.value);
    }
    return out;
}

// Every posted field of the page as a browser sends it, with changes.
inline std::vector<std::pair<std::string, std::string>> post_with(
    const std::vector<form_field>& fields, const std::vector<std::pair<std::string, std::string>>& changes) {
    std::vector<std::pair<std::string, std::string>> out = browser_post(fields);
    for (const auto& [name, value] : changes) {
        bool found = false;
        for (auto& [n, v] : out)
            if (n == name) {
                v = value;
                found = true;
            }
        if (!found)
            out.emplace_back(name, value);
    }
    return out;
}

inline std::string url_encode(const std::string& s) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '*') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

inline std::string form_body(const std::vector<std::pair<std::string, std::string>>& values) {
    std::string body;
    for (const auto& [k, v] : values)
        body += (body.empty() ? "" : "&") + url_encode(k) + "=" + url_encode(v);
    return body;
}

// A session of one user on one fixture PBX.
class page_sim {
  public:
    page_sim(const std::string& fixture, const std::string& user, bool admin) {
        nv::login_limit_reset();
        // The module lists of the slots, as the server's start builds them.
        pbx_module_lists_build(pbx_variant().oem_number, pbx_variant().test_mode);
        // The server runs with Latin-1 texts (its start-up switches the mode).
        saved_ = {nv::server().pools, nv::server().users, nv::server().sessions, nv::text_mode};
        nv::text_mode = 0;
        nv::server().pools = pools_;
        nv::server().users = users_.get();
        nv::server().sessions = sessions_.get();
        sessions_->users = users_.get();
        account_ = nv::user_list_add(*users_, user.c_str(), nullptr);
        nv::user_set_password(*account_, "pw");
        if (admin)
            account_->rights.set("admin", "1");
        fixture_ = fixture;
    }
    ~page_sim() {
        if (!sid_.empty())
            nv::session_remove(*sessions_, sid_);
        cfgp_registry_free(pools_);
        nv::server().pools = saved_.pools;
        nv::server().users = saved_.users;
        nv::server().sessions = saved_.sessions;
        nv::text_mode = saved_.text_mode;
        nv::login_limit_reset();
    }
    page_sim(const page_sim&) = delete;
    page_sim& operator=(const page_sim&) = delete;

    nv::user_object* account() { return account_; }
    // The page tree a navigator gets (the user's configuration pages unless
    // set: another application's tree).
    void set_tree(void (*tree)(nv::navigator*)) { tree_ = tree; }
    const std::string& sid() const { return sid_; }
    cfg_pool* pool() const { return sid_.empty() ? nullptr : cfgp_registry_find(pools_, sid_.c_str()); }
    nv::navigator* nav() const { return nav_; }
    const std::string& html() const { return html_; }

    // The first request: logs in, makes the session's pool from the
    // fixture, registers the pages and shows "top".
    void start() { request("", "USER=" + url_encode(account_->name) + "&PWD=pw"); }
    // Shows a page by a jump, as a menu link does (no field is posted).
    void open(const std::string& page) { request("NVSID=" + sid_, "cur_page=" + cur_page() + "&jump_page=" + page); }
    // Posts the values as the current page's form, with its post cookie.
    void post(const std::vector<std::pair<std::string, std::string>>& values) {
        request("NVSID=" + sid_, form_body(values) + "&cur_page=" + cur_page() +
                                     "&post_cookie=" + std::to_string(nav_->form->post_cookie));
    }
    std::vector<form_field> fields() const { return page_doc(html_).fields(); }
    std::string cur_page() const { return nav_ && nav_->current ? *nav_->current : std::string("top"); }

    // The print view of the current page, as the print application builds
    // it: a print form stands in for the navigator's own.
    std::string print_view() {
        nv::navigator_page* page = nv::navigator_find_page(nav_, cur_page());
        std::unique_ptr<nv::web_form> form = nv::form_new(nav_);
        form->print_mode = 1;
        std::swap(nav_->form, form);
        nv::navigator_page_build(page);
        nv::form_load_widget_values(nav_->form.get());
        std::string out = nv::html_node_to_string(*nv::form_render_mainform(nav_->form.get(), ""));
        std::swap(nav_->form, form);
        nv::form_free(form);
        return out;
    }

    // Posts a file through the upload form of the current page (multipart,
    // as a browser sends it), with the page's post cookie.
    void upload(const std::string& file, const std::string& file_name = "upload.txt") {
        const std::string b = "--nvsimboundary";
        auto part = [&](const std::string& name, const std::string& value) {
            return b + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
        };
        const std::string body = part("cur_page", cur_page()) +
                                 part("post_cookie", std::to_string(nav_->form->post_cookie)) + b +
                                 "\r\nContent-Disposition: form-data; name=\"userfile\"; filename=\"" + file_name +
                                 "\"\r\nContent-Type: text/plain\r\n\r\n" + file + "\r\n" + b + "--\r\n";
        request("NVSID=" + sid_, body, "multipart/form-data; boundary=nvsimboundary");
    }

    void request(const std::string& query, const std::string& body,
                 const std::string& content_type = "application/x-www-form-urlencoded") {
        auto ctx = nv::request_ctx_new("nvcfg");
        ctx->sessions = sessions_.get();
        ctx->users = users_.get();
        auto* r = new xi_wsx_request;
        r->method = body.empty() ? "GET" : "POST";
        r->query = query;
        r->post_data = body;
        r->post_size = static_cast<std::uint32_t>(body.size());
        r->symbols = "CONTENT_TYPE=" + content_type + '\0' + "REMOTE_ADDR=10.0.0.9" + '\0' +
                     "USER_AGENT=Mozilla/5.0 (X11; Linux x86_64) Gecko/20100101 Firefox/121.0" + '\0' + '\0';
        ASSERT_EQ(nv::request_decode_wsx(ctx.get(), r), 1);
        ASSERT_EQ(nv::request_check_session(ctx.get()), 0) << query;
        ASSERT_NE(nv::request_check_login(ctx.get()), nullptr);
        if (sid_.empty()) {
            sid_ = ctx->session->id;
            cfg_pool* pool = cfgp_registry_add(pools_, sid_.c_str(), account_->name.c_str());
            ASSERT_TRUE(fixture_build(pool, fixture_));
            pool->user = account_;
        }
        const int attached = nv::request_attach_navigator(ctx.get());
        if (attached == 2) {
            nv::request_new_navigator(ctx.get(), [](void* p) { delete static_cast<nv::navigator*>(p); });
            register_tree(ctx->nav);
            nv::navigator_jump(ctx->nav, "top", 0);
            nv::navigator_apply_jump(ctx->nav);
        }
        nav_ = ctx->nav;
        // The toolkit's page cycle with the configuration pages alone: no
        // frame, no settings saved, the page kept instead of sent.
        nv::page_serve(ctx.get(), {.full_page_only = true,
                                   .saves_settings = false,
                                   .build_tree = [this](nv::request_ctx* c) { register_tree(c->nav); },
                                   .title = [](nv::request_ctx*) { return std::string("nvcfg"); },
                                   .reply = [this](nv::request_ctx* c) { html_ = nv::html_node_to_string(*c->html); }});
    }

  private:
    void register_tree(nv::navigator* nav) {
        if (tree_)
            tree_(nav);
        else
            cfg_page_tree_register(nav, pool());
    }
    struct saved_state {
        cfgp_registry* pools;
        nv::user_list* users;
        nv::session_manager* sessions;
        int text_mode;
    } saved_{};
    page_services_scope services_;
    cfgp_registry* pools_ = cfgp_registry_new();
    std::unique_ptr<nv::user_list> users_ = nv::user_list_new("");
    std::unique_ptr<nv::session_manager> sessions_ = nv::session_manager_new();
    nv::user_object* account_ = nullptr;
    nv::navigator* nav_ = nullptr;
    void (*tree_)(nv::navigator*) = nullptr;
    std::string fixture_, sid_, html_;
};

// The value of a field of the session's shown page ("<none>" without it).
inline std::string field_value(const page_sim& sim, const std::string& name) {
    const std::vector<form_field> fields = sim.fields();
    const form_field* f = find(fields, name);
    return f ? f->value : "<none>";
}

}  // namespace cfgtest
