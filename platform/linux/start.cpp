// What the program needs before its window exists, on Linux: its arguments, its working
// folder and code list named in the file system's bytes, the errors of the command line,
// and the open-file dialog of a first start.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/sys.h"

namespace tessaro::platform {

std::vector<std::string> CommandLineUtf8(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] != nullptr ? argv[i] : "");
  return args;
}

bool UserReadsChinese() {
  // gettext's choice: the first of LC_ALL, LC_MESSAGES and LANG that is set is the locale;
  // LANGUAGE, a list, goes before it unless the locale is C.
  auto variable = [](const char* name) -> std::string_view {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
  };
  std::string_view locale = variable("LC_ALL");
  if (locale.empty()) locale = variable("LC_MESSAGES");
  if (locale.empty()) locale = variable("LANG");
  if (locale.empty() || locale == "C" || locale == "POSIX" || locale.starts_with("C.")) {
    return false;
  }
  std::string_view language = variable("LANGUAGE");
  language = language.substr(0, language.find(':'));
  if (language.empty()) language = locale;
  return language == "zh" || language.starts_with("zh_") || language.starts_with("zh.") ||
         language.starts_with("zh@");
}

void PrintUtf8(std::FILE* stream, std::string_view textUtf8) {
  std::fwrite(textUtf8.data(), 1, textUtf8.size(), stream);
  std::fflush(stream);
}

void ReportStartError(std::string_view textUtf8) {
  PrintUtf8(stderr, std::string(textUtf8) + "\n");
}

bool ReadWholeFileUtf8(std::string_view pathUtf8, std::string& content, std::string* reasonUtf8) {
  const auto fail = [reasonUtf8](int error) {
    if (reasonUtf8 != nullptr) *reasonUtf8 = g_strerror(error);  // UTF-8, the user's language
    return false;
  };
  if (pathUtf8.empty()) return fail(ENOENT);
  // Without a lease: an editor or a spreadsheet that keeps the file open does not stop the
  // read. Non-blocking, so that a FIFO put in the list's place cannot hold the start.
  const int fd = open(std::string(pathUtf8).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return fail(errno);
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int error = S_ISDIR(st.st_mode) ? EISDIR : errno != 0 ? errno : EINVAL;
    close(fd);
    return fail(error);
  }
  std::string data;
  if (st.st_size > 0) data.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      close(fd);
      return fail(error);
    }
    if (n == 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  content = std::move(data);
  return true;
}

bool PathExistsUtf8(std::string_view pathUtf8) {
  struct stat st {};
  return !pathUtf8.empty() && lstat(std::string(pathUtf8).c_str(), &st) == 0;
}

bool IsFolderUtf8(std::string_view pathUtf8) {
  return IsFolder(pathUtf8);
}

std::string ChangeWorkingFolderUtf8(std::string_view pathUtf8) {
  if (chdir(std::string(pathUtf8).c_str()) == 0) return {};
  return std::strerror(errno);
}

std::string DocumentsFolderUtf8() {
  // Without a user-dirs entry for it (a fresh account) the documents are the home folder.
  const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  if (documents != nullptr && g_file_test(documents, G_FILE_TEST_IS_DIR)) return documents;
  return g_get_home_dir();
}

std::string ChooseFileUtf8(std::string_view titleUtf8) {
  const std::string title(titleUtf8);
  // The native chooser is the desktop portal's where one runs (a sandbox, a desktop that
  // offers its own), and GTK's own dialog otherwise; both keep GTK's translated buttons.
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  const std::string start = DocumentsFolderUtf8();
  if (!start.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start.c_str());
  std::string chosen;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
      chosen = file;
      g_free(file);
    }
  }
  g_object_unref(chooser);
  // Let the dialog go from the screen before the caller goes on.
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  return chosen;
}

}  // namespace tessaro::platform
