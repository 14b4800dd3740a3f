// The build's nvsock as a process of a test or benchmark, in a folder of
// its own (nvsock.cfg, nvsock.ini and the rest written by the caller).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace nvtest {

// The build's nvsock started in the folder (its runtime folder "run" there,
// its output in out.txt and err.txt): its pid, or -1.
inline pid_t start_nvsock(const std::filesystem::path& dir) {
  setenv("NV_RUNTIME_DIR", (dir / "run").c_str(), 1);
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    if (!freopen("out.txt", "w", stdout) || !freopen("err.txt", "w", stderr)) _exit(126);
    std::string bin = std::string(NV_BINARY_DIR) + "/server/nvsock/nvsock";
    execl(bin.c_str(), bin.c_str(), "-d", "-m", static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// Ends the nvsock of start_nvsock: asked to stop, killed after 20 s.
inline void stop_nvsock(pid_t pid) {
  if (pid > 0) {
    kill(pid, SIGTERM);
    for (int i = 0; i < 1000 && waitpid(pid, nullptr, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  unsetenv("NV_RUNTIME_DIR");
}

}  // namespace nvtest
