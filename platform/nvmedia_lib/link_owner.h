// The link of one server connection as the drivers' reports see it.
#pragma once

#include "platform/nvmedia_lib/nvmedia_lib.h"

#include <atomic>
#include <mutex>

struct link_owner {
  int socket = -1;
  std::mutex send_mtx;  // the link thread and the driver threads both send
  std::atomic<bool> disconnect_reported{false};
  std::atomic<bool> send_failed{false};

  bool send(char type, const void* payload, size_t length) {
    auto m = link_msg_encode(type, payload, length);
    if (m.empty()) return false;
    std::lock_guard<std::mutex> lk(send_mtx);
    if (write_TCP(socket, m.data(), static_cast<int>(m.size())) < 0) {
      send_failed.store(true);
      return false;
    }
    return true;
  }
};

void link_owner_register(link_owner* o);
void link_owner_unregister(link_owner* o);
