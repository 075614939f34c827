// The main window on GTK 3, with the WebKitGTK browser kept on the process cookie store.
#include "platform/window.h"

#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "platform/browser.h"
#include "platform/inet.h"
#include "platform/linux/desktop_bus.h"
#include "platform/linux/gui_internal.h"

namespace tessaro::platform {

struct MainWindow::State {
  WindowLayout layout;
  WindowHandlers handlers;
  GtkWidget* window = nullptr;
  GtkWidget* fixed = nullptr;
  std::unique_ptr<Browser> browser;
  GtkWidget* label = nullptr;  // an event box around the label, which has no window
  GtkWidget* button = nullptr;
  bool busy = false;
  bool closing = false;
  bool frameFitted = false;
  // What the dock was last told, so that only changes go out.
  detail::DesktopBus desktop{"tessaro.desktop"};
  TaskbarState taskbarState = TaskbarState::kNone;
  int permille = 0;
  bool urgent = false;
  bool launcherSent = false;
};

namespace {

using State = MainWindow::State;

constexpr char kStyle[] =
    ".usage { font-size: 8pt; }"
    ".usage:hover { color: #1a5fb4; }";

// Once its user has closed the window, the program waits for another process's hold on
// the Cookies folder no longer than a close may take; its last cookies stay unwritten then,
// rather than keep a program without a window alive.
void BoundWaitsOnceClosed() {
  constexpr int kCloseTakesMs = 1000;
  inet::LimitCookieFolderWaits(std::chrono::steady_clock::now() +
                               std::chrono::milliseconds(kCloseTakesMs));
}

gboolean OnDelete(GtkWidget* window, GdkEvent*, gpointer data) {
  auto* s = static_cast<State*>(data);
  BoundWaitsOnceClosed();
  if (!s->busy) return FALSE;  // destroyed now
  // Work is in flight: it ends first and then destroys the window.
  s->closing = true;
  gtk_widget_hide(window);
  if (s->handlers.closedWhileBusy) s->handlers.closedWhileBusy();
  return TRUE;
}

void OnDestroy(GtkWidget*, gpointer data) {
  auto* s = static_cast<State*>(data);
  detail::SetDialogOwner(nullptr);
  s->window = nullptr;
  s->button = nullptr;
  s->label = nullptr;
  s->closing = true;
  BoundWaitsOnceClosed();
  if (gtk_main_level() > 0) gtk_main_quit();
}

void OnRealize(GtkWidget* window, gpointer) {
  // Fixed border, title bar with the window menu and minimize, no maximize.
  GdkWindow* gdk = gtk_widget_get_window(window);
  gdk_window_set_functions(gdk, static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_MINIMIZE |
                                                           GDK_FUNC_CLOSE));
  gdk_window_set_decorations(gdk, static_cast<GdkWMDecoration>(GDK_DECOR_BORDER |
                                                               GDK_DECOR_TITLE | GDK_DECOR_MENU |
                                                               GDK_DECOR_MINIMIZE));
}

// The size is that of the whole window, frame included. Once the window manager has framed
// the window, the client area is shrunk by the frame and the window centred again.
gboolean OnConfigure(GtkWidget* window, GdkEventConfigure*, gpointer data) {
  auto* s = static_cast<State*>(data);
  if (s->frameFitted) return FALSE;
  GdkWindow* gdk = gtk_widget_get_window(window);
  GdkRectangle outer;
  gdk_window_get_frame_extents(gdk, &outer);
  const int frameW = outer.width - gdk_window_get_width(gdk);
  const int frameH = outer.height - gdk_window_get_height(gdk);
  if (frameW <= 0 && frameH <= 0) return FALSE;  // not framed (yet)
  s->frameFitted = true;
  const int width = s->layout.outerWidth, height = s->layout.outerHeight;
  gtk_widget_set_size_request(s->fixed, width - frameW, height - frameH);
  GdkRectangle area;
  gdk_monitor_get_geometry(gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk),
                           &area);
  gtk_window_move(GTK_WINDOW(window), area.x + (area.width - width) / 2,
                  area.y + (area.height - height) / 2);
  return FALSE;
}

void TellDock(State* s) {
  s->desktop.UpdateLauncher(s->permille / 1000.0, s->taskbarState != TaskbarState::kNone,
                            s->urgent);
  s->launcherSent = true;
}

// The window asks for attention no more (the dock is told by the caller).
void EndUrgency(State* s) {
  s->urgent = false;
  if (s->window != nullptr) gtk_window_set_urgency_hint(GTK_WINDOW(s->window), FALSE);
}

// The user has turned to the window: it asks for attention no more.
void OnActiveChanged(GObject* window, GParamSpec*, gpointer data) {
  auto* s = static_cast<State*>(data);
  if (!gtk_window_is_active(GTK_WINDOW(window)) || !s->urgent) return;
  EndUrgency(s);
  TellDock(s);
}

void OnClicked(GtkButton*, gpointer data) {
  auto* s = static_cast<State*>(data);
  if (s->handlers.buttonClicked) s->handlers.buttonClicked();
}

// Before the focused widget (the page, say) sees the key: connected to the window, this
// runs ahead of GTK's own handler, which hands keys on to the focus.
gboolean OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* s = static_cast<State*>(data);
  if (event->keyval != GDK_KEY_Escape || !s->handlers.escapePressed) return FALSE;
  return s->handlers.escapePressed() ? TRUE : FALSE;
}

gboolean OnLabelPress(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* s = static_cast<State*>(data);
  if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY &&
      s->handlers.labelPressed)
    s->handlers.labelPressed();
  return TRUE;
}

void Place(GtkWidget* fixed, GtkWidget* child, const Control& c) {
  gtk_widget_set_size_request(child, c.width, c.height);
  gtk_fixed_put(GTK_FIXED(fixed), child, c.left, c.top);
}

}  // namespace

void TakeToolkitArguments(int& argc, char**& argv) { gtk_parse_args(&argc, &argv); }

const char* ToolkitOptionsHelp(bool chinese) {
  if (chinese) return "也可以使用 GTK 自己的选项（--display 等）。 ";
  return "GTK's own options (--display and the like) are accepted too. ";
}

MainWindow::MainWindow(const WindowLayout& layout, WindowHandlers handlers)
    : s_(std::make_unique<State>()) {
  s_->layout = layout;
  s_->handlers = std::move(handlers);

  if (GdkPixbuf* icon = gdk_pixbuf_new_from_resource(kIconResource, nullptr)) {
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kStyle, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  s_->window = window;
  detail::SetDialogOwner(GTK_WINDOW(window));
  gtk_widget_set_name(window, layout.name.c_str());
  gtk_window_set_title(GTK_WINDOW(window), "");
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  g_signal_connect(window, "delete-event", G_CALLBACK(OnDelete), s_.get());
  g_signal_connect(window, "destroy", G_CALLBACK(OnDestroy), s_.get());
  g_signal_connect(window, "realize", G_CALLBACK(OnRealize), s_.get());
  g_signal_connect(window, "configure-event", G_CALLBACK(OnConfigure), s_.get());
  g_signal_connect(window, "key-press-event", G_CALLBACK(OnKeyPress), s_.get());
  g_signal_connect(window, "notify::is-active", G_CALLBACK(OnActiveChanged), s_.get());

  s_->fixed = gtk_fixed_new();
  gtk_widget_set_size_request(s_->fixed, layout.outerWidth, layout.outerHeight);
  gtk_container_add(GTK_CONTAINER(window), s_->fixed);

  s_->browser = std::make_unique<Browser>(layout.browserStartUrl);
  auto* browser = static_cast<GtkWidget*>(s_->browser->Widget());
  gtk_widget_set_name(browser, layout.browser.name.c_str());
  Place(s_->fixed, browser, layout.browser);

  GtkWidget* label = gtk_label_new(layout.labelText.c_str());
  gtk_style_context_add_class(gtk_widget_get_style_context(label), "usage");
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  gtk_label_set_yalign(GTK_LABEL(label), 0.0f);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 1);  // the box's width decides the wrapping
  GtkWidget* labelBox = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(labelBox), label);
  g_signal_connect(labelBox, "button-press-event", G_CALLBACK(OnLabelPress), s_.get());
  gtk_widget_set_name(label, layout.label.name.c_str());
  // A fixed box of its own size: the text wraps at its width and is cut at its height,
  // whatever its length.
  GtkWidget* clip = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(clip), GTK_POLICY_EXTERNAL,
                                 GTK_POLICY_EXTERNAL);
  gtk_container_add(GTK_CONTAINER(clip), labelBox);
  s_->label = labelBox;
  Place(s_->fixed, clip, layout.label);

  GtkWidget* button = gtk_button_new_with_label(layout.buttonText.c_str());
  gtk_widget_set_name(button, layout.button.name.c_str());
  g_signal_connect(button, "clicked", G_CALLBACK(OnClicked), s_.get());
  s_->button = button;
  Place(s_->fixed, button, layout.button);
}

MainWindow::~MainWindow() { Destroy(); }

void MainWindow::Show() {
  if (s_->window != nullptr) gtk_widget_show_all(s_->window);
}

void MainWindow::RunUntilDestroyed() {
  if (s_->window != nullptr) gtk_main();
}

void MainWindow::SetCaption(std::string_view textUtf8) {
  if (s_->window == nullptr) return;
  gtk_window_set_title(GTK_WINDOW(s_->window), std::string(textUtf8).c_str());
  gdk_display_flush(gtk_widget_get_display(s_->window));
}

void MainWindow::SetButtonEnabled(bool enabled) {
  if (s_->button == nullptr) return;
  // A disabled button keeps no focus: the page takes it, so what the user types during the
  // run goes there (a click into one of its fields then only has to move the caret).
  if (!enabled && gtk_widget_has_focus(s_->button) && s_->browser) {
    gtk_widget_grab_focus(static_cast<GtkWidget*>(s_->browser->Widget()));
  }
  gtk_widget_set_sensitive(s_->button, enabled);
}

void MainWindow::SetLabelText(std::string_view textUtf8) {
  if (s_->label == nullptr) return;
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(s_->label));
  gtk_label_set_text(GTK_LABEL(label), std::string(textUtf8).c_str());
}

void MainWindow::SetButtonText(std::string_view textUtf8) {
  if (s_->button == nullptr) return;
  gtk_button_set_label(GTK_BUTTON(s_->button), std::string(textUtf8).c_str());
}

void MainWindow::SetProgress(std::int64_t done, std::int64_t total, TaskbarState state) {
  // The run goes on, so what waited has been answered (in its box, which the window's own
  // activation does not see).
  const bool wasUrgent = s_->urgent;
  if (wasUrgent) EndUrgency(s_.get());
  const int permille = state == TaskbarState::kNone ? 0 : Permille(done, total);
  if (!wasUrgent && s_->launcherSent && permille == s_->permille && state == s_->taskbarState) {
    return;
  }
  // Nothing to take back from a dock that was never told anything.
  if (!s_->launcherSent && state == TaskbarState::kNone) return;
  s_->permille = permille;
  s_->taskbarState = state;
  TellDock(s_.get());
}

void MainWindow::RequestAttention(std::string_view firstLineUtf8) {
  GtkWidget* window = s_->window;
  if (window == nullptr || s_->closing || gtk_window_is_active(GTK_WINDOW(window))) return;
  gtk_window_set_urgency_hint(GTK_WINDOW(window), TRUE);
  s_->urgent = true;
  TellDock(s_.get());
  s_->desktop.Notify(std::string(firstLineUtf8));
  gdk_display_flush(gtk_widget_get_display(window));
}

void MainWindow::SetBusy(bool busy) { s_->busy = busy; }

bool MainWindow::Closing() const { return s_->closing; }

void MainWindow::Destroy() {
  if (s_->window != nullptr) gtk_widget_destroy(s_->window);
}

bool MainWindow::SyncBrowserCookies(int timeoutMs) {
  return s_->browser->SyncCookiesToStore(timeoutMs);
}

}  // namespace tessaro::platform
