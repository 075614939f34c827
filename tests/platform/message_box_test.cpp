// The message box as a real GTK dialog, on a private X server.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>

#include "support/process.h"
#include "support/test_env.h"
#include "platform/sys.h"
#include "values/services.h"

extern char** environ;

namespace tessaro {
namespace {

// A private X server for the dialog test, on a display number the server picks.
struct XServer {
  pid_t pid = -1;
  std::string display;
  XServer() {
    test::XServerStartLock startLock;  // one server starting at a time
    int fds[2];
    if (pipe(fds) != 0) return;
    std::string fd = std::to_string(fds[1]);
    // -noreset: the server must not start afresh between one dialog's connection and the next.
    const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-noreset", "-nolisten", "tcp",
                          "-screen", "0", "640x480x24", nullptr};
    if (posix_spawnp(&pid, "Xvfb", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
      pid = -1;
    }
    close(fds[1]);
    // The server writes its number and a newline once it accepts clients.
    std::string number;
    char c = 0;
    while (pid > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (c == '\n' && !number.empty()) display = ":" + number;
  }
  ~XServer() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
  }
};

// What the dialog showed, and how the test answers it.
struct BoxCase {
  std::int32_t flags;
  const char* press;  // a button label, "<Return>" or "<Escape>" as keys, or null to close
  std::int32_t result;
  GtkMessageType icon;
};
const BoxCase* g_box = nullptr;
GtkMessageType g_seenIcon = GTK_MESSAGE_OTHER;
std::string g_seenTitle;
int g_seenWidth = 0;       // the dialog's width
int g_seenTitleWidth = 0;  // its title's, in the dialog's font

gboolean AnswerBox(gpointer) {
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr; w = w->next) {
    if (!GTK_IS_MESSAGE_DIALOG(w->data) || !gtk_widget_get_visible(GTK_WIDGET(w->data))) continue;
    GtkDialog* dialog = GTK_DIALOG(w->data);
    g_object_get(dialog, "message-type", &g_seenIcon, nullptr);
    g_seenTitle = gtk_window_get_title(GTK_WINDOW(dialog));
    g_seenWidth = gtk_widget_get_allocated_width(GTK_WIDGET(dialog));
    PangoLayout* layout = gtk_widget_create_pango_layout(GTK_WIDGET(dialog), g_seenTitle.c_str());
    pango_layout_get_pixel_size(layout, &g_seenTitleWidth, nullptr);
    g_object_unref(layout);
    if (g_box->press == nullptr) {
      gtk_window_close(GTK_WINDOW(dialog));
    } else if (g_box->press[0] == '<') {
      // A key as the user presses it, through GTK's own handling of a key event: the focused
      // widget first, then the window's bindings. Once the box has its focus: on the map.
      if (!gtk_widget_get_mapped(GTK_WIDGET(dialog))) continue;
      const guint key =
          std::string_view(g_box->press) == "<Return>" ? GDK_KEY_Return : GDK_KEY_Escape;
      GdkDisplay* display = gdk_display_get_default();
      GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
      event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(dialog))));
      event->key.send_event = TRUE;
      event->key.time = GDK_CURRENT_TIME;
      event->key.keyval = key;
      GdkKeymapKey* codes = nullptr;
      gint count = 0;
      if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), key, &codes,
                                            &count) &&
          count > 0) {
        event->key.hardware_keycode = static_cast<guint16>(codes[0].keycode);
      }
      g_free(codes);
      gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
      gtk_main_do_event(event);
      gdk_event_free(event);
    } else {
      for (gint id = 0; id < 8; ++id) {
        GtkWidget* b = gtk_dialog_get_widget_for_response(dialog, id);
        if (b != nullptr && std::string_view(gtk_button_get_label(GTK_BUTTON(b))) == g_box->press) {
          gtk_button_clicked(GTK_BUTTON(b));
        }
      }
    }
  }
  g_list_free(windows);
  return G_SOURCE_CONTINUE;
}

// The window manager puts the title beside three buttons of about 20 to 30 pixels each; a
// box as narrow as its text would have "信息：" cut to "…".
constexpr int kFrameButtons = 96;

bool ShowBoxes(const BoxCase* begin, const BoxCase* end) {
  XServer x;
  if (x.display.empty()) {
    std::fprintf(stderr, "no Xvfb\n");
    return false;
  }
  setenv("DISPLAY", x.display.c_str(), 1);
  setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus on a private server
  // GDK probes GLX for its visuals when the display opens, which loads Mesa's software
  // driver (swrast_dri.so); closing the display below unloads it again, so whatever the
  // driver keeps until then is reported by LeakSanitizer at exit with no module to name or
  // suppress. A message box draws nothing with GL: keep the driver out of this process.
  setenv("GDK_GL", "disable", 1);
  g_timeout_add(50, AnswerBox, nullptr);
  bool ok = true;
  for (const BoxCase* c = begin; c != end; ++c) {
    g_box = c;
    // No caption: the box's own, "信息：".
    std::int32_t r = MessageBox(Gbk("文本"), c->flags, c->flags == 0 ? "" : Gbk("标题"));
    const char* title = c->flags == 0 ? "信息：" : "标题";
    if (r != c->result || g_seenIcon != c->icon || g_seenTitle != title ||
        g_seenWidth < g_seenTitleWidth + kFrameButtons) {
      std::fprintf(stderr, "flags %d: result %d icon %d title %s, %d px wide for %d px\n",
                   c->flags, r, static_cast<int>(g_seenIcon), g_seenTitle.c_str(), g_seenWidth,
                   g_seenTitleWidth);
      ok = false;
    }
  }
  gdk_display_close(gdk_display_get_default());  // before the server goes away
  return ok;
}

TEST(MessageBoxDeathTest, DialogShowsIconAndCaptionAndGivesTheButtonPressed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  static const BoxCase cases[] = {
      {0, "_OK", 0, GTK_MESSAGE_OTHER},
      {16, nullptr, 0, GTK_MESSAGE_ERROR},  // a lone OK box closed counts as OK
      {1 | 48, nullptr, 1, GTK_MESSAGE_WARNING},  // closed with Cancel there: Cancel
      {4 | 32, "_No", 6, GTK_MESSAGE_QUESTION},
      {4, nullptr, 6, GTK_MESSAGE_OTHER},  // a Yes/No question closed counts as No
      {3 | 64, "_Yes", 5, GTK_MESSAGE_INFO},
      {2, "_Ignore", 4, GTK_MESSAGE_OTHER},
      {5, "_Retry", 3, GTK_MESSAGE_OTHER},
      // Enter answers the default button: Yes, or No with the second button the default.
      {4, "<Return>", 5, GTK_MESSAGE_OTHER},
      {4 | 0x100, "<Return>", 6, GTK_MESSAGE_OTHER},
      {4 | 0x100, "<Escape>", 6, GTK_MESSAGE_OTHER},
      {4, "<Escape>", 6, GTK_MESSAGE_OTHER},
  };
  // The server must be gone before the exit: it holds the death test's pipe.
  auto run = [] { std::exit(ShowBoxes(std::begin(cases), std::end(cases)) ? 7 : 1); };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(7), "");
}

// A question with buttons of the program's own: the one pressed gives its index, Enter the
// default's, and a close no choice at all (-1).
struct ChoiceCase {
  const char* press;  // a button's label; "" for Enter; null to close the window
  int defaultIndex;
  int result;
};
const ChoiceCase* g_choice = nullptr;

gboolean AnswerChoice(gpointer) {
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr; w = w->next) {
    if (!GTK_IS_MESSAGE_DIALOG(w->data) || !gtk_widget_get_visible(GTK_WIDGET(w->data))) continue;
    GtkDialog* dialog = GTK_DIALOG(w->data);
    if (g_choice->press == nullptr) {
      gtk_window_close(GTK_WINDOW(dialog));
    } else if (*g_choice->press == '\0') {
      gtk_window_activate_default(GTK_WINDOW(dialog));
    } else {
      for (gint id = 0; id < 8; ++id) {
        GtkWidget* b = gtk_dialog_get_widget_for_response(dialog, id);
        if (b != nullptr && std::string_view(gtk_button_get_label(GTK_BUTTON(b))) == g_choice->press)
          gtk_button_clicked(GTK_BUTTON(b));
      }
    }
  }
  g_list_free(windows);
  return G_SOURCE_CONTINUE;
}

TEST(MessageBoxDeathTest, AChoiceGivesTheIndexOfItsButton) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  static const ChoiceCase cases[] = {
      {"全部重新兑换", 0, 1}, {"取消", 0, 2}, {"", 0, 0}, {"", 1, 1}, {nullptr, 0, -1},
  };
  auto run = [] {
    bool ok = false;
    {
      XServer x;
      if (!x.display.empty()) {
        setenv("DISPLAY", x.display.c_str(), 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        setenv("GDK_GL", "disable", 1);
        g_timeout_add(50, AnswerChoice, nullptr);
        ok = true;
        for (const ChoiceCase& c : cases) {
          g_choice = &c;
          const int r = platform::AskChoice("上次兑换到第 3 个停止了。", "信息：",
                                            {"继续", "全部重新兑换", "取消"}, c.defaultIndex);
          if (r != c.result) {
            std::fprintf(stderr, "pressed %s: %d\n", c.press == nullptr ? "(closed)" : c.press, r);
            ok = false;
          }
        }
        gdk_display_close(gdk_display_get_default());
      }
    }
    std::exit(ok ? 7 : 1);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(7), "");
}

// On a Chinese desktop the buttons carry GTK's own Chinese labels, as GTK's dialogs do.
// The locale is made for the test (Debian's locales holds its source), so the machine need
// not have it installed.
TEST(MessageBoxDeathTest, ButtonsSpeakTheDesktopsLanguage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // One folder for this test and the child that shows the boxes, which runs the test again
  // up to the boxes: the locale is made once.
  const std::string locales = std::string(g_get_tmp_dir()) + "/tessaro-message-box-locale";
  const std::string locale = locales + "/zh_CN.UTF-8";
  if (!g_file_test(locale.c_str(), G_FILE_TEST_IS_DIR)) {
    g_mkdir_with_parents(locales.c_str(), 0755);
    const char* argv[] = {"localedef", "-c",           "-i", "zh_CN", "-f", "UTF-8",
                          locale.c_str(), nullptr};
    gint status = -1;
    g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr,
                 static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                          G_SPAWN_STDERR_TO_DEV_NULL),
                 nullptr, nullptr, nullptr, nullptr, &status, nullptr);
    if (!g_file_test(locale.c_str(), G_FILE_TEST_IS_DIR)) {
      GTEST_SKIP() << "no zh_CN locale source (Debian's locales)";
    }
  }
  static const BoxCase cases[] = {
      {0, "确定(_O)", 0, GTK_MESSAGE_OTHER},
      {1 | 48, "取消(_C)", 1, GTK_MESSAGE_WARNING},
      {4 | 32, "否(_N)", 6, GTK_MESSAGE_QUESTION},
      {3 | 64, "是(_Y)", 5, GTK_MESSAGE_INFO},
  };
  auto run = [&] {
    setenv("LOCPATH", locales.c_str(), 1);
    setenv("LC_ALL", "zh_CN.UTF-8", 1);
    std::exit(ShowBoxes(std::begin(cases), std::end(cases)) ? 7 : 1);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(7), "");
  test::RemoveTree(locales);
}

}  // namespace
}  // namespace tessaro
