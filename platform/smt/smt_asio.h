// The kernel's Boost.Asio io_context, for layers that run their own Asio
// objects (timers, sockets, resolvers) in the kernel's thread. Completion
// handlers run inside smt_kernel_run_once; like actions they must not block,
// and they talk to agents only by posting events (smt_event_post). A
// handler that touches the kernel or its agents opens with an
// smt_kernel_handler_scope: the idle wait that may run it has lent the
// kernel's state (smt_kernel_borrow), which the scope takes back first.
#pragma once

#include <boost/asio/io_context.hpp>

// The io_context of the running kernel, or null when the kernel does not
// run. It is destroyed by smt_kernel_stop: objects built on it must be gone
// by then (register their cleanup with an agent's "SHUTDOWN").
boost::asio::io_context* smt_io_context();

// On the kernel's thread, in a completion handler: takes the kernel's state
// back from a borrower for the handler's run when the idle wait runs it
// (nothing otherwise, e.g. in a pass's poll).
class smt_kernel_handler_scope {
public:
  smt_kernel_handler_scope();
  ~smt_kernel_handler_scope();
  smt_kernel_handler_scope(const smt_kernel_handler_scope&) = delete;
  smt_kernel_handler_scope& operator=(const smt_kernel_handler_scope&) = delete;

private:
  bool took_ = false;
};
