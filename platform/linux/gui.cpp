// The message box, the event pump and the default browser on GTK 3.
//
// GTK is not thread-safe: everything here runs GTK only on the GUI thread, the thread that
// initialised it. Elsewhere the message box falls back to standard error and the pump does
// nothing.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/gui_internal.h"
#include "platform/sys.h"

namespace tessaro::platform {
namespace {

GtkWindow* g_dialogOwner = nullptr;  // GUI thread only

std::mutex g_guiMutex;
bool g_guiReady = false;  // guarded by g_guiMutex
std::thread::id g_guiThread;

// Asked before every read of an exchange, so each thread asks the kernel once: a thread's
// id never changes.
bool OnMainThread() {
  thread_local const bool isMain = syscall(SYS_gettid) == getpid();
  return isMain;
}

bool IsGuiThread() {
  std::lock_guard lock(g_guiMutex);
  if (g_guiReady) return std::this_thread::get_id() == g_guiThread;
  // GTK initialised by the application itself, on the main thread as GTK expects.
  if (OnMainThread() && gdk_display_get_default() != nullptr) {
    g_guiReady = true;
    g_guiThread = std::this_thread::get_id();
    return true;
  }
  return false;
}

// The GUI thread, or the main thread when nobody has initialised GTK yet: a message box
// shown before start-up has done it (the fatal value error, a tool) still gets a window.
bool EnsureGui() {
  if (IsGuiThread()) return true;
  {
    std::lock_guard lock(g_guiMutex);
    if (g_guiReady || !OnMainThread()) return false;
  }
  return InitGui();
}

struct ButtonSpec {
  const char* label;  // GTK's own mnemonic label, translated through GTK's catalogue
  int result;
};

// Room beside the title for the frame's buttons (close, minimise, maximise), so that the
// window manager shows a short title such as "信息：" whole instead of cutting it to "…".
constexpr int kTitleBarRoom = 160;

std::vector<ButtonSpec> ButtonsFor(std::uint32_t flags) {
  switch (flags & 0x0F) {
    case 1: return {{"_OK", 0}, {"_Cancel", 1}};
    case 2: return {{"_Abort", 2}, {"_Retry", 3}, {"_Ignore", 4}};
    case 3: return {{"_Yes", 5}, {"_No", 6}, {"_Cancel", 1}};
    case 4: return {{"_Yes", 5}, {"_No", 6}};
    case 5: return {{"_Retry", 3}, {"_Cancel", 1}};
    case 6: return {{"_Cancel", 1}, {"_Try Again", 9}, {"_Continue", 10}};
    default: return {{"_OK", 0}};
  }
}

// GTK 3 shows no picture for a message type of its own: the box gets the stop, question,
// warning or information icon the flags ask for, as the Windows box shows it. Adwaita, the
// theme GTK comes with, has these in their symbolic form.
const char* IconNameFor(std::uint32_t flags) {
  switch (flags & 0xF0) {
    case 0x10: return "dialog-error-symbolic";
    case 0x20: return "dialog-question-symbolic";
    case 0x30: return "dialog-warning-symbolic";
    case 0x40: return "dialog-information-symbolic";
    default: return nullptr;
  }
}

GtkMessageType IconFor(std::uint32_t flags) {
  switch (flags & 0xF0) {
    case 0x10: return GTK_MESSAGE_ERROR;
    case 0x20: return GTK_MESSAGE_QUESTION;
    case 0x30: return GTK_MESSAGE_WARNING;
    case 0x40: return GTK_MESSAGE_INFO;
    default: return GTK_MESSAGE_OTHER;
  }
}

}  // namespace

void PostToGui(std::function<void()> job, int delayMs) {
  using Job = std::function<void()>;
  GSource* source = delayMs > 0 ? g_timeout_source_new(static_cast<guint>(delayMs)) : g_idle_source_new();
  // Among the window's own events, not after them: a caption waits for no repaint.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<Job*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Job(std::move(job)), [](gpointer data) { delete static_cast<Job*>(data); });
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

void ServeGuiUntil(const std::function<bool()>& done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

bool InitGui() {
  std::lock_guard lock(g_guiMutex);
  if (g_guiReady) return std::this_thread::get_id() == g_guiThread;
  if (!gtk_init_check(nullptr, nullptr)) return false;
  g_guiReady = true;
  g_guiThread = std::this_thread::get_id();
  return true;
}

int ShowMessageBox(std::string_view textUtf8, std::string_view captionUtf8, std::uint32_t flags) {
  std::string text(textUtf8), caption(captionUtf8);
  if (!EnsureGui()) {
    std::fprintf(stderr, "[%s] %s\n", caption.c_str(), text.c_str());
    std::fflush(stderr);
    return 0;
  }
  // A hidden owner (a window closed while its work ends) would hide the box with it.
  GtkWindow* owner =
      g_dialogOwner != nullptr && gtk_widget_get_visible(GTK_WIDGET(g_dialogOwner)) ? g_dialogOwner
                                                                                     : nullptr;
  GtkWidget* dialog = gtk_message_dialog_new(owner, GTK_DIALOG_MODAL, IconFor(flags),
                                             GTK_BUTTONS_NONE, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
  // GTK names a box of a message type by the type ("Error"); a screen reader reads the
  // caption the user sees instead.
  if (!caption.empty()) atk_object_set_name(gtk_widget_get_accessible(dialog), caption.c_str());
  if (const char* icon = IconNameFor(flags)) {
    // The text's area sits in a row of the dialog's own, where the picture goes first.
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    GtkWidget* row = gtk_widget_get_parent(area);
    if (GTK_IS_BOX(row)) {
      GtkWidget* image = gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_DIALOG);
      gtk_widget_set_valign(image, GTK_ALIGN_START);
      gtk_box_pack_start(GTK_BOX(row), image, FALSE, FALSE, 0);
      gtk_box_reorder_child(GTK_BOX(row), image, 0);
      gtk_widget_show(image);
    }
  }
  if ((flags & 0x1000) != 0) gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  std::vector<ButtonSpec> buttons = ButtonsFor(flags);
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    // GTK's stock labels in the user's language ("确定(_O)" on a Chinese desktop), as GTK's
    // own dialogs show them; a label GTK has no translation for stays as it is.
    gtk_dialog_add_button(GTK_DIALOG(dialog), g_dgettext("gtk30", buttons[i].label),
                          static_cast<gint>(i));
  }
  if (!caption.empty()) {
    PangoLayout* layout = gtk_widget_create_pango_layout(dialog, caption.c_str());
    int titleWidth = 0;
    pango_layout_get_pixel_size(layout, &titleWidth, nullptr);
    g_object_unref(layout);
    gtk_widget_set_size_request(dialog, titleWidth + kTitleBarRoom, -1);
  }
  // MB_DEFBUTTON2/3 pick the default button.
  auto defaultIndex = static_cast<std::size_t>((flags >> 8) & 0x0F);
  if (defaultIndex < buttons.size()) {
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), static_cast<gint>(defaultIndex));
  }
  // Closing the window (or Escape) counts as Cancel where there is one, as OK for a lone OK
  // button and as No for a Yes/No question: a question closed unanswered is not a Yes. A
  // box with none of these cannot be closed that way, as on Windows.
  int closeResult = -1;
  for (const ButtonSpec& b : buttons) {
    if (b.result == 1) closeResult = 1;
  }
  if (closeResult < 0 && buttons.size() == 1) closeResult = 0;
  if (closeResult < 0 && (flags & 0x0F) == 4) closeResult = 6;
  if (closeResult < 0) gtk_window_set_deletable(GTK_WINDOW(dialog), FALSE);
  int result = -1;
  while (result < 0) {
    gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    if (response >= 0 && static_cast<std::size_t>(response) < buttons.size()) {
      result = buttons[static_cast<std::size_t>(response)].result;
    } else if (closeResult >= 0) {
      result = closeResult;
    } else if (response != GTK_RESPONSE_DELETE_EVENT) {
      result = buttons.front().result;  // the dialog went away without an answer
    }
  }
  gtk_widget_destroy(dialog);
  // Let the close take effect before the caller goes on working.
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  return result;
}

int AskChoice(std::string_view textUtf8, std::string_view captionUtf8,
              const std::vector<std::string>& buttonsUtf8, int defaultIndex) {
  std::string text(textUtf8), caption(captionUtf8);
  if (!EnsureGui()) {
    std::fprintf(stderr, "[%s] %s\n", caption.c_str(), text.c_str());
    std::fflush(stderr);
    return -1;
  }
  GtkWindow* owner =
      g_dialogOwner != nullptr && gtk_widget_get_visible(GTK_WIDGET(g_dialogOwner)) ? g_dialogOwner
                                                                                     : nullptr;
  GtkWidget* dialog = gtk_message_dialog_new(owner, GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER,
                                             GTK_BUTTONS_NONE, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
  for (std::size_t i = 0; i < buttonsUtf8.size(); ++i) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), buttonsUtf8[i].c_str(), static_cast<gint>(i));
  }
  if (defaultIndex >= 0 && static_cast<std::size_t>(defaultIndex) < buttonsUtf8.size()) {
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), defaultIndex);
    if (GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), defaultIndex))
      gtk_widget_grab_focus(button);
  }
  // Escape and the close button end the dialog with a negative response: no choice made.
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  return response >= 0 && static_cast<std::size_t>(response) < buttonsUtf8.size() ? response : -1;
}

namespace detail {
void SetDialogOwner(GtkWindow* owner) {
  g_dialogOwner = owner;
}
}  // namespace detail

void ProcessPendingEvents() {
  if (!IsGuiThread()) return;
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

bool OpenInDefaultBrowser(std::string_view url) {
  std::string u(url);
  GError* error = nullptr;
  gboolean ok = g_app_info_launch_default_for_uri(u.c_str(), nullptr, &error);
  if (error != nullptr) g_error_free(error);
  return ok != FALSE;
}

}  // namespace tessaro::platform
