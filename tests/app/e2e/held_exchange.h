// An exchange endpoint of the end-to-end tests that holds every answer until the test
// releases it, on a thread of its own, writing down the code of each request that reaches
// it. A test that must act while a request is in flight waits for the request, acts, and
// only then lets the answer go: no guess at how long anything takes.
#pragma once

#include <libsoup/soup.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/e2e/desktop.h"

namespace tessaro::test {

class HeldExchange {
 public:
  HeldExchange() {
    thread_ = std::thread([this] { Serve(); });
    WaitUntil([this] { return port_.load() != 0; }, 10000);
  }
  ~HeldExchange() {
    g_main_context_invoke(context_, Quit, this);
    thread_.join();
  }
  HeldExchange(const HeldExchange&) = delete;
  HeldExchange& operator=(const HeldExchange&) = delete;

  unsigned Port() const { return port_.load(); }
  int Requests() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(keys_.size());
  }
  // The sKey of each request, as it arrived (undecoded), in order.
  std::vector<std::string> Keys() const {
    std::lock_guard lock(mutex_);
    return keys_;
  }
  // Answers the requests held now (a code starting with "fault-" with 500, any other with
  // 200); later ones are held again.
  void ReleaseHeld() { g_main_context_invoke(context_, ReleaseNow, this); }
  // Answers the held requests, and every later one at once.
  void Release() { g_main_context_invoke(context_, ReleaseAll, this); }

 private:
  static gboolean Quit(gpointer data) {
    auto* self = static_cast<HeldExchange*>(data);
    Answer(self);
    g_main_loop_quit(self->loop_);
    return G_SOURCE_REMOVE;
  }
  static gboolean ReleaseNow(gpointer data) {
    Answer(static_cast<HeldExchange*>(data));
    return G_SOURCE_REMOVE;
  }
  static gboolean ReleaseAll(gpointer data) {
    auto* self = static_cast<HeldExchange*>(data);
    self->released_ = true;
    Answer(self);
    return G_SOURCE_REMOVE;
  }
  static void Answer(HeldExchange* self) {
    for (SoupServerMessage* msg : self->held_) {
      const char* query = g_uri_get_query(soup_server_message_get_uri(msg));
      const bool fails = query != nullptr && std::string(query).rfind("sKey=fault-", 0) == 0;
      soup_server_message_set_status(msg, fails ? 500 : 200, nullptr);
      soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_STATIC, "ok", 2);
      soup_server_message_unpause(msg);
      g_object_unref(msg);
    }
    self->held_.clear();
  }
  static void Handle(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
    auto* self = static_cast<HeldExchange*>(data);
    const char* query = g_uri_get_query(soup_server_message_get_uri(msg));
    std::string key = query != nullptr ? query : "";
    if (key.rfind("sKey=", 0) == 0) key = key.substr(5, key.find('&') - 5);
    {
      std::lock_guard lock(self->mutex_);
      self->keys_.push_back(key);
    }
    soup_server_message_pause(msg);
    self->held_.push_back(SOUP_SERVER_MESSAGE(g_object_ref(msg)));
    if (self->released_) Answer(self);
  }
  void Serve() {
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    SoupServer* server = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(server, nullptr, Handle, this, nullptr);
    GInetAddress* lo = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(lo, 0);
    soup_server_listen(server, address, static_cast<SoupServerListenOptions>(0), nullptr);
    GSList* uris = soup_server_get_uris(server);
    port_ = static_cast<unsigned>(g_uri_get_port(static_cast<GUri*>(uris->data)));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    g_main_loop_run(loop_);
    soup_server_disconnect(server);
    g_object_unref(server);
    g_object_unref(address);
    g_object_unref(lo);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  GMainContext* context_ = g_main_context_new();
  GMainLoop* loop_ = nullptr;
  std::vector<SoupServerMessage*> held_;  // on the server's thread only
  bool released_ = false;                 // on the server's thread only
  mutable std::mutex mutex_;
  std::vector<std::string> keys_;
  std::atomic<unsigned> port_{0};
  std::thread thread_;
};

}  // namespace tessaro::test
