// The request-body spool of the HTTP core: a Beast body type that keeps a
// body in memory up to a limit and in a temporary file beyond it.
#pragma once

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/websrv/http_core.h"

namespace websrv {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;

inline std::string_view sv(beast::string_view s) { return std::string_view(s.data(), s.size()); }

// Whether needle stands in hay, letters compared without case.
bool contains_nocase(std::string_view hay, std::string_view needle);
// Writes all n bytes to fd (again after EINTR); false on an error.
bool write_all(int fd, const char *p, std::size_t n);

// A request body kept in memory up to a limit and in a temporary file
// beyond it; multipart bodies always go to a file. A body in a file is
// followed by one NUL byte there (the applications read the file whole
// and drop it). Where the body goes is decided at its first bytes, after
// the connection has looked at the header: a body that no application
// takes (discard) is read and dropped, and files are taken from the
// server's spool budget.
struct SpoolBody {
    struct value_type {
        std::string data;
        std::shared_ptr<TempFile> file;
        uint64_t size = 0;
        std::size_t inline_max = 256 * 1024;
        // The connection's, set for each request; a file takes its own
        // share of the budget.
        const std::string *temp_dir = nullptr;
        const std::shared_ptr<SpoolBudget> *budget = nullptr;
        bool discard = false;
        bool failed = false;
        bool over_budget = false;
    };

    class reader {
    public:
        template <bool isRequest, class Fields>
        reader(http::header<isRequest, Fields> &h, value_type &b) : b_(b) {
            content_type_ = [&h] { return sv(h[http::field::content_type]); };
        }
        void init(const boost::optional<std::uint64_t> &length, beast::error_code &ec) {
            ec = {};
            b_.data.clear();
            b_.size = 0;
            length_ = length;
        }
        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence &buffers, beast::error_code &ec) {
            ec = {};
            if (!decided_) decide();
            if (b_.over_budget || b_.failed) {
                ec = beast::errc::make_error_code(beast::errc::io_error);
                return 0;
            }
            std::size_t n = 0;
            for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers); ++it) {
                net::const_buffer cb = *it;
                if (b_.discard) {
                    n += cb.size();
                    continue;
                }
                if (!b_.file && b_.data.size() + cb.size() > b_.inline_max && !spill()) {
                    ec = beast::errc::make_error_code(beast::errc::io_error);
                    return n;
                }
                if (b_.file) {
                    if (!b_.file->charge(cb.size())) {
                        b_.over_budget = true;
                        ec = beast::errc::make_error_code(beast::errc::io_error);
                        return n;
                    }
                    if (!write_all(b_.file->fd(), static_cast<const char *>(cb.data()), cb.size())) {
                        b_.failed = true;
                        ec = beast::errc::make_error_code(beast::errc::io_error);
                        return n;
                    }
                } else {
                    b_.data.append(static_cast<const char *>(cb.data()), cb.size());
                }
                n += cb.size();
                b_.size += cb.size();
            }
            return n;
        }
        void finish(beast::error_code &ec) {
            ec = {};
            if (!decided_) decide();
            if (b_.file) {
                if (!write_all(b_.file->fd(), "", 1)) {
                    b_.failed = true;
                    ec = beast::errc::make_error_code(beast::errc::io_error);
                }
                b_.file->close_fd();
            }
        }

    private:
        void decide() {
            decided_ = true;
            if (b_.discard) return;
            bool to_file =
                contains_nocase(content_type_(), "multipart/form-data") || (length_ && *length_ > b_.inline_max);
            if (to_file) {
                spill();
            } else if (length_) {
                b_.data.reserve(static_cast<std::size_t>(*length_));
            }
        }
        bool spill() {
            if (b_.file) return true;
            auto f = temp_file_create(b_.temp_dir ? *b_.temp_dir : std::string());
            if (!f) {
                b_.failed = true;
                return false;
            }
            if (!f->join_budget(b_.budget ? *b_.budget : nullptr) || !f->charge(b_.data.size())) {
                b_.over_budget = true;
                return false;
            }
            if (!write_all(f->fd(), b_.data.data(), b_.data.size())) {
                b_.failed = true;
                return false;
            }
            b_.data.clear();
            b_.data.shrink_to_fit();
            b_.file = std::move(f);
            return true;
        }
        value_type &b_;
        std::function<std::string_view()> content_type_;
        boost::optional<std::uint64_t> length_;
        bool decided_ = false;
    };
};

}  // namespace websrv
