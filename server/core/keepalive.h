// The keep-alive agent "keepalive": holds a TCP connection to nvmedia on
// port base + 10. nvmedia ends itself when the server goes away (the agent
// sends "shutdown" when the server stops); the server shuts down when the
// connection cannot be kept: after more than five losses in a row, or when
// ten connection attempts one second apart fail.
#pragma once

namespace nv {

// 0, or -1 when the kernel refuses; a second call does nothing.
int keepalive_init();
// The port base the agent adds 10 to (the server's port base).
void keepalive_set_port_base(int base);

}  // namespace nv
