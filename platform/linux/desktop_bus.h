// What the program tells the desktop over the session bus: its place in the dock
// (com.canonical.Unity.LauncherEntry, which the docks of KDE, Ubuntu and others read) and
// its desktop notifications (org.freedesktop.Notifications). Without a session bus, and
// with no dock or notification server on it, nothing happens and nothing fails.
#pragma once

#include <gio/gio.h>

#include <string>

namespace tessaro::platform::detail {

class DesktopBus {
 public:
  // desktopId names the program's desktop entry ("tessaro.desktop"): docks match the
  // launcher entry to their icon by it.
  explicit DesktopBus(std::string desktopId);
  ~DesktopBus();
  DesktopBus(const DesktopBus&) = delete;
  DesktopBus& operator=(const DesktopBus&) = delete;

  bool Connected() const { return bus_ != nullptr; }
  // The launcher entry's progress (0 to 1) with whether it shows, and the urgent mark. Each
  // call sends one signal.
  void UpdateLauncher(double progress, bool progressVisible, bool urgent);
  // One notification, with the program's name as its summary; it replaces the one this
  // object showed before, so a long run leaves one behind, not one per question.
  void Notify(const std::string& bodyUtf8);

 private:
  static void OnNotified(GObject* source, GAsyncResult* result, gpointer data);

  std::string desktopId_;
  GDBusConnection* bus_ = nullptr;
  GCancellable* cancellable_ = nullptr;
  guint32 notificationId_ = 0;
};

}  // namespace tessaro::platform::detail
