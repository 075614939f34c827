// Child processes and loopback ports for the integration tests.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/test_env.h"  // temporary folders, whole files; also what tests included from here

namespace tessaro::test {

// Starts argv[0] (a path) with argv. With stdoutFd, its standard output is a pipe whose
// read end is stored there; stderrPath, when given, receives its standard error. The child
// is killed when the test process dies. Returns the pid, or 0 with *error set.
pid_t SpawnChild(const std::vector<std::string>& argv, int* stdoutFd, const std::string& stderrPath,
                 std::string* error);

// SIGTERM, a wait of up to 3 s, then SIGKILL. Sets pid to 0.
void StopChild(pid_t& pid);

// True while the child runs (it is reaped when it has ended).
bool ChildRunning(pid_t pid);

// A loopback port that was free a moment ago.
std::uint16_t FreeLoopbackPort();

// Waits until 127.0.0.1:port accepts a connection, while pid runs. False on timeout or exit.
bool WaitForPort(std::uint16_t port, pid_t pid, int timeoutMs);

// Waits until pid itself (not some other process that took the port) listens on
// 127.0.0.1:port or on every address at that port, as the kernel's socket table and the
// child's open files say. False when the child ends first (it could not bind: another
// process has the port) or after timeoutMs.
bool WaitForOwnListener(std::uint16_t port, pid_t pid, int timeoutMs);


// Held while an X server starts, so that test programs running side by side start theirs
// one at a time: servers that start together race for display numbers, and one can remove
// the socket of the other. A lock on a file in /tmp, where the servers' own sockets live.
class XServerStartLock {
 public:
  XServerStartLock();
  ~XServerStartLock();
  XServerStartLock(const XServerStartLock&) = delete;
  XServerStartLock& operator=(const XServerStartLock&) = delete;

 private:
  int fd_ = -1;
};

// True when path names an executable file.
bool IsExecutable(const std::string& path);

}  // namespace tessaro::test
