#include "server/cti/address_share.h"

#include "server/core/text_log.h"
#include "server/cti/address_mask.h"

namespace nv {

bool admit_connection(smt_thread* t, int sock, const std::string& peer, const admission_rules& rules,
                      address_share& share, connection_room& room, bool& counted, std::uint64_t& ticket,
                      void (*close)(smt_thread*)) {
  const char* prefix = rules.log_prefix;
  if (!address_admitted(sock)) {
    if (rules.mask_refusal) log_refused("%s: connection from %s refused%s", prefix, peer.c_str(), rules.mask_refusal);
    close(t);
    return false;
  }
  // A caller on a descriptor of the reserve is let in only in the place of
  // a connection that has not logged in yet, which the room then ends (its
  // descriptor goes with it); with none such, it is refused.
  const bool in_reserve = !descriptor_within_reserve(sock);
  if (in_reserve && room.held_unchecked() == 0) {
    log_refused("%s: connection from %s refused: the descriptors left are kept for the other services", prefix,
                peer.c_str());
    close(t);
    return false;
  }
  if (!share.take(peer)) {
    log_refused("%s: connection from %s refused: it holds %zu connections already", prefix, peer.c_str(),
                share.limit());
    close(t);
    return false;
  }
  counted = true;
  ticket = room.admit(peer, t->queue, in_reserve);
  if (ticket == 0) {
    log_refused("%s: connection from %s refused: %s holds %zu connections already", prefix, peer.c_str(),
                rules.room_name, room.total());
    close(t);
    return false;
  }
  return true;
}

}  // namespace nv
