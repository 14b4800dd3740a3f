// The kernel's Boost.Asio io_context and the handlers it runs, for the
// kernel's own files only (scripts/check_layers refuses this header outside
// platform/smt): every other layer reaches the kernel's thread through
// smt_kernel_post (smt.h), which opens the handler scope for it.
//
// Completion handlers run inside smt_kernel_run_once; like actions they must
// not block. The idle wait that may run one has lent the kernel's state
// (smt_kernel_borrow), so every handler given to the io_context is made by
// smt_internal::in_kernel (or posted by smt_internal::post_in_kernel), which takes the
// state back for the handler's run.
#pragma once

#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace smt_internal {

// The io_context of the running kernel (the kernel must run).
boost::asio::io_context& io();

// On the kernel's thread, in a completion handler: takes the kernel's state
// back from a borrower for the handler's run when the idle wait runs it
// (nothing otherwise, e.g. in a pass's poll).
class handler_scope {
 public:
  handler_scope();
  ~handler_scope();
  handler_scope(const handler_scope&) = delete;
  handler_scope& operator=(const handler_scope&) = delete;

 private:
  bool took_ = false;
};

// The handler fn, run inside a handler_scope with the arguments it is
// called with (a completion handler of an Asio operation on io()).
template <class F>
auto in_kernel(F&& fn) {
  // Callable only with what fn takes: Asio tells a completion handler's
  // signature (a connect's endpoint or iterator) by asking.
  return [fn = std::forward<F>(fn)](auto&&... args) mutable -> decltype(fn(std::forward<decltype(args)>(args)...)) {
    handler_scope held;
    return fn(std::forward<decltype(args)>(args)...);
  };
}

// Runs fn on the kernel's thread inside a handler_scope; any thread may post
// while the io_context lives.
template <class F>
void post_in_kernel(boost::asio::io_context& on, F&& fn) {
  boost::asio::post(on, in_kernel(std::forward<F>(fn)));
}

}  // namespace smt_internal
