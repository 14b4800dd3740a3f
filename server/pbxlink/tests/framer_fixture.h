// A kernel with the framer, the protocol switch and the job engine, a
// simulated PBX behind the media link, and recorder agents that keep the
// events they get ("rec" as requester and owner, "nvcti" as the CTI hub).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/smt/smt.h"
#include "server/core/server_state.h"
#include "server/core/settings.h"
#include "server/core/text_log.h"
#include "server/pbxlink/job_common.h"
#include "server/pbxlink/nvframer.h"
#include "tools/pbxsim/sim.h"

struct seen_event {
  std::string name;
  std::vector<std::uint8_t> body;
};

inline std::vector<seen_event>& seen(const std::string& agent) {
  static std::vector<seen_event> rec, cti, other;
  return agent == "rec" ? rec : agent == "nvcti" ? cti : other;
}

// Declares a recording agent and returns its (one) thread.
inline smt_thread* recording_agent(const char* name, std::initializer_list<const char*> methods) {
  static const smt_dialog dialog{.states = {{"recording",
                                             {{"any",
                                               {[](smt_thread* t) {
                                                 seen(t->agent->name).push_back({t->event->name, t->event->body});
                                               }},
                                               ""}}}}};
  smt_agent* a = smt_agent_new(name);
  smt_agent_dialog(a, dialog);
  for (const char* m : methods) smt_method_add(a, m, "any", 0);
  smt_method_add(a, "SHUTDOWN", "any", 255);
  return smt_thread_new(name, "");
}

// The wall clock of the tests follows the kernel's fake clock; a test can
// make it jump.
inline long& wall_clock_jump() {
  static long jump = 0;
  return jump;
}
inline long fake_wall_clock() { return 1700000000L + wall_clock_jump() + static_cast<long>(smt_clock_ms() / 1000); }

class FramerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    seen("rec").clear();
    seen("nvcti").clear();
    wall_clock_jump() = 0;
    smt_kernel_start();
    smt_oper_set_file("/dev/null");
    if (std::getenv("NV_TEST_LOG")) nv::log_enable(true);
    smt_clock_fake(1000000);
    framer_set_wall_clock(fake_wall_clock);
    pbxsim::SimOptions o;
    o.media_port = 0;
    sim = std::make_unique<pbxsim::Simulator>(o);
    std::string err;
    ASSERT_TRUE(sim->start(err)) << err;
    nv::server().portbase = sim->media_port() - 1;
    ASSERT_EQ(nvframer_init(), 0);
    ASSERT_EQ(nvjob_init(), 0);
    ASSERT_EQ(jobthread_init(), 0);
    ASSERT_EQ(job_framer_ctrl_init(), 0);
    rec = recording_agent(
        "rec", {"FRAMER_READ_OK", "FRAMER_TIMEOUT", "FRAMER_BREAK_CONF", "FRAMER_CONNECT_STATE", "FRAMER_COMMAND_OK",
                "FRAMER_COMMAND_ERROR", "FRAMER_DEVICE_OK", "FRAMER_DEVICE_FAILURE", "FRAMER_DEVICE_NOT_READY",
                "FRAMER_DEVICE_ERROR", "FRAMER_PROBE_PROT2", "FRAME_ERROR", "RESULT_OK", "RESULT_ERROR"});
    cti = recording_agent("nvcti", {"FRAMER_CTI_SIGNAL"});
  }
  void TearDown() override {
    smt_kernel_stop();
    framer_set_wall_clock(nullptr);
    nvframer_set_active_hook(static_cast<nvframer_active_hook>(nullptr));
    nvframer_set_prot2_active(0);
    if (sim) sim->stop();
  }

  static int count(const char* name, const std::string& agent = "rec") {
    int n = 0;
    for (const auto& e : seen(agent)) n += e.name == name;
    return n;
  }
  // Runs the kernel until the recorder got the event n times (5 s at most).
  static bool wait_for(const char* name, int n = 1, const std::string& agent = "rec") {
    return smt_kernel_run_until([&] { return count(name, agent) >= n; }, 5000);
  }
  // Frames the PBX received with this opcode.
  int frames(std::uint8_t opcode) const {
    int n = 0;
    for (const auto& e : sim->log().snapshot()) n += e.kind == 'F' && e.opcode == opcode;
    return n;
  }
  // 'I' messages the transport received (opens of the link).
  int opens() const {
    int n = 0;
    for (const auto& e : sim->log().snapshot()) n += e.kind == 'M' && e.msg_type == 'I';
    return n;
  }
  bool wait_frames(std::uint8_t opcode, int n) {
    return smt_kernel_run_until([&] { return frames(opcode) >= n; }, 5000);
  }
  // Advances the fake clock in one-second steps, letting every due alarm run.
  static void advance_s(int seconds) {
    settle();
    for (int i = 0; i < seconds; ++i) {
      smt_clock_advance(1000);
      smt_kernel_run_until_idle(10000);
    }
  }
  // Lets answers in flight arrive (the simulated PBX runs in its own thread).
  static void settle() {
    smt_kernel_run_until([] { return false; }, 30);
  }

  // Creates the framer "local" for the device and waits until it is ready.
  bool open(const char* device) {
    if (!nvframer_create(rec, "local", device, &framer)) return false;
    return wait_for("FRAMER_DEVICE_OK");
  }
  int write(std::uint8_t opcode, std::vector<std::uint8_t> data, bool reply = true) {
    return nvframer_write(rec, framer, opcode, 1, static_cast<std::uint16_t>(data.size()), data.data(), reply);
  }
  void sim_do(const std::string& script) {
    const std::string r = sim->command(script);
    ASSERT_TRUE(r.size() >= 2 && r.compare(r.size() - 2, 2, "ok") == 0) << r;
  }

  std::unique_ptr<pbxsim::Simulator> sim;
  smt_thread* rec = nullptr;
  smt_thread* cti = nullptr;
  smt_qid framer;
};
