// Socket agent "smtsock" (being filled in).
#include "platform/smt/smt.h"
#include "platform/smt/smt_internal.h"

int smt_sock_agent_start() { return -1; }
int smt_sock_post_readr(smt_qid, int, int, std::size_t, std::size_t, std::uint32_t) { return 0; }
int smt_sock_post_read(smt_qid, int, int, std::size_t, std::size_t, std::uint32_t) { return 0; }
int smt_sock_post_write(smt_qid, int, int, const void*, std::size_t, std::uint32_t) { return 0; }
int smt_sock_post_input(smt_qid, int, int, std::uint32_t) { return 0; }
int smt_sock_post_connect(smt_qid, int, const char*, const char*, std::uint32_t) { return 0; }
int smt_sock_post_flush(int) { return 0; }
void smt_sock_trace_set(int) {}
