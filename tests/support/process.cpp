// Child processes and loopback ports for the integration tests.
#include "support/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace tessaro::test {

// The argument pointers are gathered before fork so that the child allocates nothing; the c_str()
// pointers stay valid because argv outlives the exec.
pid_t SpawnChild(const std::vector<std::string>& argv, int* stdoutFd, const std::string& stderrPath,
                 std::string* error) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int pipeFds[2] = {-1, -1};
  if (stdoutFd && pipe2(pipeFds, O_CLOEXEC) != 0) {
    if (error) *error = std::string("pipe: ") + std::strerror(errno);
    return 0;
  }
  // If the file cannot be opened, errFd stays -1 and the child keeps the test process's standard
  // error.
  int errFd = -1;
  if (!stderrPath.empty()) {
    errFd = open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  }
  // Taken before fork: if the parent dies before prctl runs, the death signal never comes, so the
  // child checks getppid against this and exits.
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    if (error) *error = std::string("fork: ") + std::strerror(errno);
    return 0;
  }
  if (pid == 0) {
    // Only async-signal-safe calls until exec.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    // dup2 clears close-on-exec on descriptor 1, so only this copy of the pipe survives exec.
    if (stdoutFd) dup2(pipeFds[1], 1);
    if (errFd >= 0) dup2(errFd, 2);
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    execv(args[0], args.data());
    // A failed exec shows to the caller only as a child that ended with 127.
    _exit(127);
  }
  // The parent closes its copy of the write end so that the reader sees end of file once the child
  // exits.
  if (errFd >= 0) close(errFd);
  if (stdoutFd) {
    close(pipeFds[1]);
    *stdoutFd = pipeFds[0];
  }
  return pid;
}

// waitpid with WNOHANG returns 0 while the child runs; once the child has ended it is reaped, and
// later calls return -1, so the answer stays false.
bool ChildRunning(pid_t pid) {
  if (pid <= 0) return false;
  int status = 0;
  return waitpid(pid, &status, WNOHANG) == 0;
}

// Polls every 10 ms; the loop also ends if waitpid fails (for instance when the pid was already
// reaped), and pid is reset either way.
void StopChild(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid = 0;
}

// Binding port 0 lets the kernel pick; the socket is closed before returning, so another process
// may take the port first. Returns 0 on any failure.
std::uint16_t FreeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  std::uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  close(fd);
  return port;
}

// A successful connect proves only that something listens on the port, not that it is this child.
bool WaitForPort(std::uint16_t port, pid_t pid, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!ChildRunning(pid)) return false;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

namespace {

// The inodes of the IPv4 TCP sockets listening on port at 127.0.0.1 or 0.0.0.0.
std::vector<std::string> ListeningInodes(std::uint16_t port) {
  std::vector<std::string> inodes;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  char want[16];
  std::snprintf(want, sizeof want, ":%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    if (state != "0A") continue;  // LISTEN
    if (local != std::string("0100007F") + want && local != std::string("00000000") + want)
      continue;
    inodes.push_back(inode);
  }
  return inodes;
}

// Each entry of /proc/PID/fd links to "socket:[INODE]" for sockets; an unreadable folder or link
// yields no match, so the answer is false.
bool OwnsSocket(pid_t pid, const std::vector<std::string>& inodes) {
  std::error_code ec;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(fds, ec)) {
    std::error_code linkError;
    const std::string target = std::filesystem::read_symlink(entry.path(), linkError).string();
    for (const std::string& inode : inodes)
      if (target == "socket:[" + inode + "]") return true;
  }
  return false;
}

}  // namespace

bool WaitForOwnListener(std::uint16_t port, pid_t pid, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!ChildRunning(pid)) return false;
    // The table is read again each round because the listener appears only once the child has
    // bound and called listen.
    if (OwnsSocket(pid, ListeningInodes(port))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool IsExecutable(const std::string& path) {
  return access(path.c_str(), X_OK) == 0;
}

// flock blocks until another process's lock is gone, retrying on EINTR; if open fails the object
// holds no lock and says nothing.
XServerStartLock::XServerStartLock() {
  fd_ = open("/tmp/tessaro-x-server-start.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0666);
  if (fd_ >= 0) {
    while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
}

XServerStartLock::~XServerStartLock() {
  if (fd_ >= 0) close(fd_);  // closing releases the lock
}

}  // namespace tessaro::test
