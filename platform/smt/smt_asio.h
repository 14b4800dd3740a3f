// The kernel's Boost.Asio io_context, for layers that run their own Asio
// objects (timers, sockets, resolvers) in the kernel's thread. Completion
// handlers run inside smt_kernel_run_once; like actions they must not block,
// and they talk to agents only by posting events (smt_event_post).
#pragma once

#include <boost/asio/io_context.hpp>

// The io_context of the running kernel, or null when the kernel does not
// run. It is destroyed by smt_kernel_stop: objects built on it must be gone
// by then (register their cleanup with an agent's "SHUTDOWN").
boost::asio::io_context* smt_io_context();
