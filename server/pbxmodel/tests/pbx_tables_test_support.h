// Fixture pools of the model family for the tests of the extension map,
// the lines and the I/O items: an MSN group, a direct-dial-in group, a SIP
// slot, door intercoms, a VIO set-up and building-bus objects.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "server/core/db_view.h"
#include "server/core/msg_log.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_extensions.h"
#include "server/pbxmodel/pbx_hw_access.h"
#include "server/pbxmodel/pbx_io_ports.h"
#include "server/pbxmodel/pbx_lines.h"
#include "server/pbxmodel/tests/pbx_hw_test_support.h"

// Module 5 entry of one line.
inline void line_entry(cfg_pool* p, int l, int s0, int code, const char* number, const char* name = "") {
    cfgp_set_byte(p, 5, 0, l, static_cast<uint8_t>(s0), 0);
    cfgp_set_byte(p, 5, 1, l, static_cast<uint8_t>(code), 0);
    cfgp_set_string(p, 5, 2, l, name, 0);
    cfgp_set_string(p, 5, 3, l, number, 0);
}

// A VIO item (module 69): output set, type, element 4 and group.
inline void vio_item(cfg_pool* p, int i, int type, int group, int e4 = 1) {
    cfgp_set_byte(p, 69, 2, i, 1, 0);
    cfgp_set_byte(p, 69, 1, i, static_cast<uint8_t>(type), 0);
    cfgp_set_byte(p, 69, 4, i, static_cast<uint8_t>(e4), 0);
    cfgp_set_byte(p, 69, 8, i, static_cast<uint8_t>(group), 0);
}

// Building-bus sensor object (module 79, kind 3 at byte 29) and relay
// object (module 74, bit 0 of byte 37).
inline void eib_sensor(cfg_pool* p, int i) {
    uint8_t bytes[35] = {};
    bytes[29] = 3;
    cfgp_set_bytes(p, 79, 0, i, bytes, sizeof bytes, 0);
}
inline void eib_relay(cfg_pool* p, int i) {
    uint8_t bytes[40] = {};
    bytes[37] = 1;
    cfgp_set_bytes(p, 74, 0, i, bytes, sizeof bytes, 0);
}

// A module 22 entry: address, use code, index and extension number.
inline void door_relay_entry(cfg_pool* p, int e, int slot, int position, int type_id, int use, int index,
                             int number = 0) {
    cfgp_set_word(p, 22, 0, e, static_cast<uint16_t>(slot | position << 4 | type_id << 8), 0);
    cfgp_set_byte(p, 22, 1, e, static_cast<uint8_t>(use), 0);
    cfgp_set_byte(p, 22, 2, e, static_cast<uint8_t>(index), 0);
    if (number)
        cfgp_set_byte(p, 22, 3, e, static_cast<uint8_t>(number), 0);
}

// Captures the message log while it lives.
class log_capture {
public:
    log_capture() { nv::dbvh_set_message_log(&log_); }
    ~log_capture() { nv::dbvh_set_message_log(nullptr); }
    log_capture(const log_capture&) = delete;
    log_capture& operator=(const log_capture&) = delete;
    std::vector<std::string> details() const {
        std::vector<std::string> out;
        for (const nv::msg_log_entry& e : log_.entries())
            out.push_back(e.detail);
        return out;
    }
    bool has(const std::string& part) const {
        for (const nv::msg_log_entry& e : log_.entries())
            if (e.detail.find(part) != std::string::npos)
                return true;
        return false;
    }

private:
    nv::msg_log log_;
};

inline std::string field_text(const char* text, size_t n) { return std::string(text, strnlen(text, n)); }
