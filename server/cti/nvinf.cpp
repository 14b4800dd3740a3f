#include "server/cti/nvinf.h"

#include <string>

namespace nv {

int nvinf_request(smt_thread* caller, int kind, int sock, std::string_view user, std::string_view line) {
  smt_qid inf = smt_queue_of("nvinf", "");
  if (!inf.valid()) return 0;
  std::string text(line);
  return smt_event_send(inf, caller ? caller->queue : SMT_NO_QUEUE, "REQUEST", "wqsmM", kind,
                        static_cast<std::uint32_t>(sock), std::string(user), text.size() + 1, text.c_str());
}

}  // namespace nv
