// Real HTTP peers run by the tests on loopback.
#include "support/peers.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "support/process.h"

namespace tessaro::test {

Peer::~Peer() {
  Stop();
}

void Peer::Stop() {
  StopChild(pid_);
  RemoveTree(dir_);
  dir_.clear();
  port_ = 0;
}

std::string Peer::Url(std::string_view pathAndQuery) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(pathAndQuery);
}

bool Peer::Launch(const std::string& program, const std::string& configName,
                  const std::string& config, const std::vector<std::string>& args) {
  error_.clear();
  missing_ = false;
  if (!IsExecutable(program)) {
    missing_ = true;
    error_ = program + " is not installed (scripts/install-deps.sh installs it)";
    return false;
  }
  // Neither peer can report a port the system chose, so a free one is handed over; another
  // process may take it between the probe and the peer's bind. The peer then fails to bind
  // and ends, and the next attempt takes a new port. Only a listener that is the peer's
  // own counts: a connection alone could reach whoever took the port.
  for (int attempt = 0; attempt < 5; ++attempt) {
    Stop();
    dir_ = MakeTempDir("tessaro-peer-");  // configuration, logs and pid file of this run
    if (dir_.empty()) {
      error_ = "cannot make a temporary folder";
      return false;
    }
    port_ = FreeLoopbackPort();
    std::string text = config;
    for (std::size_t p; (p = text.find("@PORT@")) != std::string::npos;)
      text.replace(p, 6, std::to_string(port_));
    for (std::size_t p; (p = text.find("@DIR@")) != std::string::npos;) text.replace(p, 5, dir_);
    std::string configPath = dir_ + "/" + configName;
    {
      FILE* f = std::fopen(configPath.c_str(), "w");
      if (!f) {
        error_ = "cannot write " + configPath;
        return false;
      }
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    }
    std::vector<std::string> argv = {program};
    for (std::string a : args) {
      for (std::size_t p; (p = a.find("@CONFIG@")) != std::string::npos;)
        a.replace(p, 8, configPath);
      for (std::size_t p; (p = a.find("@DIR@")) != std::string::npos;) a.replace(p, 5, dir_);
      argv.push_back(a);
    }
    pid_ = SpawnChild(argv, nullptr, dir_ + "/stderr.log", &error_);
    if (!pid_) return false;
    if (WaitForOwnListener(port_, pid_, 10000)) return true;
    error_ = program + " did not listen on port " + std::to_string(port_) + ": " +
             ReadFileText(dir_ + "/stderr.log");
  }
  Stop();
  return false;
}

Nginx::~Nginx() {
  Stop();
}

bool Nginx::Start(const std::string& root) {
  // One process in the foreground, so the test owns it; every path inside the folder.
  std::string config =
      "daemon off;\n"
      "master_process off;\n"
      "worker_processes 1;\n"
      "pid @DIR@/nginx.pid;\n"
      "error_log @DIR@/error.log info;\n"
      "events { worker_connections 256; }\n"
      "http {\n"
      "  log_format conn '$connection $connection_requests $status \"$request\" "
      "$body_bytes_sent';\n"
      "  access_log @DIR@/access.log conn;\n"
      "  client_body_temp_path @DIR@/body;\n"
      "  proxy_temp_path @DIR@/proxy;\n"
      "  fastcgi_temp_path @DIR@/fastcgi;\n"
      "  uwsgi_temp_path @DIR@/uwsgi;\n"
      "  scgi_temp_path @DIR@/scgi;\n"
      "  default_type application/octet-stream;\n"
      "  sendfile on;\n"
      "  keepalive_timeout 120s;\n"
      "  keepalive_requests 1000000;\n"
      "  server {\n"
      "    listen 127.0.0.1:@PORT@;\n"
      "    root " +
      root +
      ";\n"
      "    location / { }\n"
      "  }\n"
      "}\n";
  return Launch("/usr/sbin/nginx", "nginx.conf", config,
                {"-p", "@DIR@", "-c", "@CONFIG@", "-e", "@DIR@/error.log"});
}

std::string Nginx::AccessLog() const {
  return ReadFileText(dir_ + "/access.log");
}

std::string Nginx::AccessLogOnceItHas(std::size_t lines) const {
  return AccessLogWhen([lines](const std::string& log) {
    return static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n')) >= lines;
  });
}

std::string Nginx::AccessLogWhen(const std::function<bool(const std::string&)>& ready,
                                 int timeoutMs) const {
  const std::string path = dir_ + "/access.log";
  // Watch the folder, so the wait also sees the log being created.
  int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd >= 0) inotify_add_watch(fd, dir_.c_str(), IN_MODIFY | IN_CREATE);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string text;
  for (;;) {
    text = ReadFileText(path);
    if (ready(text)) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (fd < 0 || left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) > 0) {
      char events[4096];
      while (read(fd, events, sizeof events) > 0) {
      }
    }
  }
  if (fd >= 0) close(fd);
  return text;
}

Tinyproxy::~Tinyproxy() {
  Stop();
}

bool Tinyproxy::Start() {
  std::string config =
      "Port @PORT@\n"
      "Listen 127.0.0.1\n"
      "Timeout 60\n"
      "MaxClients 64\n"
      "Allow 127.0.0.1\n"
      "LogFile \"@DIR@/tinyproxy.log\"\n"
      "LogLevel Info\n"
      "PidFile \"@DIR@/tinyproxy.pid\"\n"
      "ViaProxyName \"tinyproxy\"\n";
  return Launch("/usr/bin/tinyproxy", "tinyproxy.conf", config, {"-d", "-c", "@CONFIG@"});
}

std::string Tinyproxy::Log() const {
  return ReadFileText(dir_ + "/tinyproxy.log");
}

}  // namespace tessaro::test
