// An exchange endpoint of the end-to-end tests that answers each request only after a
// delay, on a thread of its own, counting the requests that reach it.
#pragma once

#include <libsoup/soup.h>

#include <atomic>
#include <thread>

#include "app/e2e/desktop.h"

namespace tessaro::testing {

class SlowExchange {
 public:
  explicit SlowExchange(unsigned delayMs) : delayMs_(delayMs) {
    thread_ = std::thread([this] { Serve(); });
    WaitUntil([this] { return port_.load() != 0; }, 10000);
  }
  ~SlowExchange() {
    g_main_loop_quit(loop_);
    thread_.join();
  }
  unsigned Port() const { return port_.load(); }
  int Requests() const { return requests_.load(); }

 private:
  struct Pending {
    SlowExchange* self;
    SoupServerMessage* msg;
  };
  static gboolean Answer(gpointer data) {
    auto* p = static_cast<Pending*>(data);
    soup_server_message_set_status(p->msg, 200, nullptr);
    soup_server_message_set_response(p->msg, "text/plain", SOUP_MEMORY_STATIC, "ok", 2);
    soup_server_message_unpause(p->msg);
    g_object_unref(p->msg);
    delete p;
    return G_SOURCE_REMOVE;
  }
  static void Handle(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
    auto* self = static_cast<SlowExchange*>(data);
    ++self->requests_;
    soup_server_message_pause(msg);
    GSource* timer = g_timeout_source_new(self->delayMs_);
    g_source_set_callback(timer, Answer, new Pending{self, SOUP_SERVER_MESSAGE(g_object_ref(msg))},
                          nullptr);
    g_source_attach(timer, g_main_context_get_thread_default());
    g_source_unref(timer);
  }
  void Serve() {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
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
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  unsigned delayMs_;
  std::atomic<unsigned> port_{0};
  std::atomic<int> requests_{0};
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
};

}  // namespace tessaro::testing
