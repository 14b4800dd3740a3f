// Test helpers: a kernel per test and a recorder agent that keeps every
// event it receives.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/smt/smt.h"

struct recorded {
  std::string name;
  std::vector<std::uint8_t> body;
  smt_qid sender;
};

inline std::vector<recorded>& records() {
  static std::vector<recorded> r;
  return r;
}

// Declares the agent "rec" with the given methods (all handled by recording)
// and returns the queue of a new thread of it.
inline smt_qid recorder(std::initializer_list<const char*> methods, int priority = 0) {
  static const smt_dialog dialog{
      .states = {{"recording",
                  {{"any",
                    {[](smt_thread* t) {
                      records().push_back({t->event->name, t->event->body, t->event->sender});
                    }},
                    ""},
                   {"SHUTDOWN", {[](smt_thread* t) { smt_thread_end(t); }}, ""}}}}};
  smt_agent* a = smt_agent_new("rec");
  smt_agent_dialog(a, dialog);
  smt_method_add(a, "SHUTDOWN", nullptr, 255);
  for (const char* m : methods) smt_method_add(a, m, "any", priority);
  return smt_thread_new("rec", "")->queue;
}

inline std::vector<std::string> record_names() {
  std::vector<std::string> v;
  for (const auto& r : records()) v.push_back(r.name);
  return v;
}

class KernelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    records().clear();
    smt_kernel_start();
    smt_oper_set_file(nullptr);
  }
  void TearDown() override {
    smt_kernel_stop();
    records().clear();
  }
};
