#include "platform/linux/desktop_bus.h"

namespace tessaro::platform::detail {

namespace {

constexpr char kLauncherPath[] = "/com/canonical/unity/launcherentry/tessaro";
constexpr char kLauncherInterface[] = "com.canonical.Unity.LauncherEntry";

// The session bus when the session has one. GLib would otherwise start a bus of its own
// for the X display (autolaunch): a daemon left behind, for a dock that cannot be there.
GDBusConnection* SessionBus() {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') {
    gchar* socket = g_build_filename(g_get_user_runtime_dir(), "bus", nullptr);
    const bool exists = g_file_test(socket, G_FILE_TEST_EXISTS);
    g_free(socket);
    if (!exists) return nullptr;
  }
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (error != nullptr) g_error_free(error);
  return bus;
}

}  // namespace

DesktopBus::DesktopBus(std::string desktopId)
    : desktopId_(std::move(desktopId)), bus_(SessionBus()), cancellable_(g_cancellable_new()) {}

DesktopBus::~DesktopBus() {
  // A reply still on its way finds the object gone: the cancel makes it say so.
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  if (bus_ != nullptr) {
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
}

void DesktopBus::UpdateLauncher(double progress, bool progressVisible, bool urgent) {
  if (bus_ == nullptr) return;
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "progress", g_variant_new_double(progress));
  g_variant_builder_add(&properties, "{sv}", "progress-visible",
                        g_variant_new_boolean(progressVisible));
  g_variant_builder_add(&properties, "{sv}", "urgent", g_variant_new_boolean(urgent));
  const std::string uri = "application://" + desktopId_;
  g_dbus_connection_emit_signal(bus_, nullptr, kLauncherPath, kLauncherInterface, "Update",
                                g_variant_new("(sa{sv})", uri.c_str(), &properties), nullptr);
}

void DesktopBus::Notify(const std::string& bodyUtf8) {
  if (bus_ == nullptr) return;
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  std::string entry = desktopId_;
  if (entry.ends_with(".desktop")) entry.resize(entry.size() - 8);
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(entry.c_str()));
  // Fire and forget: the answer only gives the id that the next notification replaces. No
  // server on the bus is an error answer, and nothing more.
  g_dbus_connection_call(bus_, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "Notify",
                         g_variant_new("(susssasa{sv}i)", "Tessaro", notificationId_, entry.c_str(),
                                       "Tessaro", bodyUtf8.c_str(), nullptr, &hints, -1),
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable_,
                         OnNotified, this);
}

void DesktopBus::OnNotified(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply == nullptr) {
    g_error_free(error);  // no server, or this object is gone (cancelled)
    return;
  }
  g_variant_get(reply, "(u)", &static_cast<DesktopBus*>(data)->notificationId_);
  g_variant_unref(reply);
}

}  // namespace tessaro::platform::detail
