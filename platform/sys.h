// The system services of the platform: files with share modes, directory listing, the
// registry hive, special folders, short paths, the one COM class, the message box, the GUI
// event pump and the default browser. Plain C++; the Linux backend is in linux/, the Windows
// one (the system's own calls; paths there use "\\", and "/" is accepted wherever a path is
// taken) in windows/. The comments describe the Linux backend where the two differ.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro::platform {

// ---- Folders the class works in ----
// The per-user base folder that stands for the Windows Internet cache folder (CSIDL 32):
// $XDG_CACHE_HOME/tessaro/ (or ~/.cache/tessaro/), with a trailing "/".
std::string InternetCacheFolder();
// The folder the cookie files live in when the registry hive names none:
// $XDG_DATA_HOME/tessaro/Cookies/ (or ~/.local/share/tessaro/Cookies/), trailing "/".
std::string DefaultCookiesFolder();
// The Cookies folder as the browser uses it: the hive's Shell Folders value "Cookies" when
// present, else DefaultCookiesFolder(). Without a trailing "/".
std::string CookiesFolder();
// The path of the file-backed registry hive: $XDG_CONFIG_HOME/tessaro/registry.ini. On
// Windows there is no such file (the registry is the system's): "".
std::string RegistryHivePath();
// SHGetSpecialFolderLocation + SHGetPathFromIDListA: 32 the cache base above (without the
// trailing "/"), 1 $TMPDIR or /tmp; "" for any other folder. A lookup only: a folder that
// does not exist yet is not made (on Windows: "" for it).
std::string SpecialFolderPath(int csidl);
// GetShortPathNameA: the canonical absolute path of an existing path, "" for a missing one.
// A trailing "/" on a folder is kept, as the Windows call keeps its trailing backslash.
std::string ShortPath(std::string_view path);

// ---- Files with share modes ----
// Share modes are enforced among every opener of this process (one table for the process)
// and, through open-file-description locks, among processes that use this layer; other
// programs are not held back, since Linux has no mandatory sharing.
using FileHandle = int;
inline constexpr FileHandle kNoFile = -1;
enum class FileAccess { kRead, kWrite, kReadWrite };
enum class FileCreation {
  kMustExist,       // fails when the file is missing
  kCreateOrEmpty,   // created when missing, emptied when present
  kCreateOrKeep,    // created when missing, content kept
};
enum class FileShare {
  kReadWrite,  // others may read and write
  kWriteOnly,  // others may write, reading denied
  kReadOnly,   // others may read, writing denied
  kNone,       // exclusive
};
// Opens a regular file; kNoFile for a missing file, a folder or anything that is not a
// regular file, a sharing conflict or any other failure. Emptying happens only after the
// sharing check has passed. Without followLinks, a path whose last part is a symbolic link
// is refused rather than opening (and maybe emptying) the file it points to.
FileHandle OpenSharedFile(std::string_view path, FileAccess access, FileCreation creation,
                          FileShare share, bool followLinks = true);
// False when the system reports a failure of the close (a write it had held back failed).
bool CloseSharedFile(FileHandle h);
// Writes what the system holds of the file out to the disk (fsync, FlushFileBuffers);
// false on failure.
bool FlushFileToDisk(FileHandle h);
// Cuts or extends the file to length bytes; false on failure.
bool TruncateSharedFile(FileHandle h, std::int64_t length);
// Bytes read at offset (0 at the end), or -1 on failure.
std::int64_t ReadFileAt(FileHandle h, std::int64_t offset, char* buffer, std::size_t size);
// Writes all bytes at offset; false when not all could be written.
bool WriteFileAt(FileHandle h, std::int64_t offset, std::string_view bytes);
// The file's length, or -1.
std::int64_t FileSizeOf(FileHandle h);

// The whole content of a regular file, read while no process may write it: a read lease
// makes the read fail while anyone holds the file open for writing. Where leases are not
// allowed (another owner, a file system without them) the read goes on with only this
// process's openers checked. False for a missing or unreadable file, a folder or a conflict.
bool ReadWholeFileDenyWrite(std::string_view path, std::string& content);
// CopyFileA: an existing target is overwritten. Honours the share table for both files.
bool CopyFileOver(std::string_view source, std::string_view target);
// DeleteFileA: fails for a folder, a read-only file (no owner write permission) and a file
// this process holds open. A symbolic link is removed itself.
bool RemoveFileAt(std::string_view path);

// ---- The program's own files, named in UTF-8 ----
// Paths here are UTF-8 on every system, so a Chinese file name works whatever the machine's
// ANSI code page (on Windows they go through the wide calls).
// The process's current folder; "" when it cannot be read.
std::string WorkingFolderUtf8();
// The folder for the user's data of this program, not created: $XDG_DATA_HOME/tessaro (or
// ~/.local/share/tessaro); on Windows %LOCALAPPDATA%\Tessaro. "" when there is none.
std::string UserDataFolderUtf8();
// Opens the regular file at path for writing (and reading, so a writer can look at what
// it appends to), created when missing and its content kept,
// with the share mode of OpenSharedFile; a link is refused, never followed. With makeFolder
// a missing folder (and its parents) is made first. kNoFile on any failure.
FileHandle OpenFileForWritingUtf8(std::string_view pathUtf8, FileShare share, bool makeFolder);

// The whole content of a regular file, read while other programs have it open for reading
// or for writing, as Notepad reads (a spreadsheet keeps the file it shows open for
// writing). False for a missing or unreadable file or a folder, with the system's reason,
// in UTF-8 and the user's language, in *reasonUtf8 when it is given; content is then left
// as it was.
bool ReadWholeFileUtf8(std::string_view pathUtf8, std::string& content,
                       std::string* reasonUtf8 = nullptr);
// True when the path names an existing entry: a file, a folder or a link.
bool PathExistsUtf8(std::string_view pathUtf8);
// True for an existing folder, a link to one included.
bool IsFolderUtf8(std::string_view pathUtf8);
// Makes path the process's current folder: "" on success, else why not, in a line (UTF-8).
std::string ChangeWorkingFolderUtf8(std::string_view pathUtf8);
// The user's documents folder, where a file dialog starts; "" when there is none.
std::string DocumentsFolderUtf8();

// Opens an existing regular file at path for reading while others may go on reading and
// writing it (a writer appending to it is not held back); a link is refused, never
// followed. kNoFile on any failure.
FileHandle OpenFileForReadingUtf8(std::string_view pathUtf8);

// ---- Locks that end with their process ----
// An exclusive lock on a lock file, taken without waiting. The system lets go of it when
// the process ends, however it ends (flock; LockFileEx on Windows), so a crash never leaves
// it held. The file is created when missing (with makeFolder its folders too) and stays.
enum class LockResult {
  kTaken,   // lock holds it until UnlockFile
  kHeld,    // another holder has it: in another process, or another open of this one
  kFailed,  // the file cannot be opened or locked here (a folder that cannot be written)
};
LockResult TryLockFileUtf8(std::string_view pathUtf8, bool makeFolder, FileHandle& lock);
void UnlockFile(FileHandle lock);

// ---- Directory listing ----
inline constexpr std::uint32_t kAttributeReadOnly = 0x01;
inline constexpr std::uint32_t kAttributeHidden = 0x02;
inline constexpr std::uint32_t kAttributeSystem = 0x04;
inline constexpr std::uint32_t kAttributeFolder = 0x10;
inline constexpr std::uint32_t kAttributeArchive = 0x20;
struct DirEntry {
  std::string name;  // without its folder
  std::uint32_t attributes = 0;
  // The name as the file system holds it, for RemoveFoundFile: the same bytes as name on
  // Linux; on Windows the UTF-8 of its UTF-16 name, which keeps the characters the ANSI
  // code page lacks (name has "?" in their place, as the "A" calls give it).
  std::string exactName;
};
// The entries that match a path whose last part may hold "*" and "?" ("*.*" matches every
// name, as on Windows). "." and ".." come first when they match, the rest in byte order.
// Attributes: read-only = no owner write permission, hidden = a name starting with "."
// (but "." and ".."), folder, archive = a regular file; system never.
std::vector<DirEntry> FindEntries(std::string_view pattern);

// Deletes the file entry of folder that FindEntries found, by its exact name, so that a
// name the code page cannot write is deleted too. Never a folder; a link is removed itself.
// A read-only file only with force; a file this process holds open never. True when the
// file is gone.
bool RemoveFoundFile(std::string_view folder, const DirEntry& entry, bool force);

// True for an existing folder, a link to one included: the path read as the system's own
// calls read it (on Windows in the ANSI code page, whatever characters it names).
bool IsFolder(std::string_view path);
// True when the path's last part is a symbolic link, or on Windows any reparse point (a
// directory link, a junction, a mount point). The class never enters a folder through one
// nor deletes what lies behind one.
bool IsLinkOrReparsePoint(std::string_view path);

// ---- scripting.FileSystemObject.DeleteFile ----
// Deletes the files (never folders) that match a path whose last part may hold wildcards.
// A symbolic link is removed itself, never followed; nothing recurses. Read-only files are
// deleted only with force. 0 on success; 53 when nothing matched, 70 when a read-only file
// was left, 75 when a delete failed otherwise (the automation error numbers).
int DeleteMatchingFiles(std::string_view pattern, bool force);

// ---- Registry ----
// Roots as the registry numbers them here.
inline constexpr int kRootClassesRoot = 1;
inline constexpr int kRootCurrentConfig = 2;
inline constexpr int kRootCurrentUser = 3;
inline constexpr int kRootLocalMachine = 4;
inline constexpr int kRootUsers = 5;
// Reads a text value (REG_SZ as is, REG_EXPAND_SZ with %VARIABLES% expanded) from the hive
// at RegistryHivePath(). An empty valueName is the key's default value ("@" in the file).
// Key paths and value names compare without regard to ASCII case. False when the key or
// the value is missing or has another type. The hive format:
//   [HKEY_CURRENT_USER\Software\Some Key]
//   Name=text               a REG_SZ
//   Other=expand:%HOME%/x   a REG_EXPAND_SZ
//   Number=dword:00000001   any other "type:" prefix is another type (sz: forces REG_SZ)
//   @=text                  the default value
// Lines starting with ";" or "#" are comments.
bool ReadRegistryString(int root, std::string_view keyPath, std::string_view valueName,
                        std::string& value);

// ---- System ----
// Milliseconds since boot as the 32-bit tick count (wraps after about 49.7 days).
std::uint32_t UptimeMs();
// The folder of the running program's file, without a trailing "/".
std::string RunDirectory();
// True when the program runs from where a package or the installer put it (a "bin" folder
// on Linux, a folder with the installer's Uninstall.exe on Windows) rather than from a
// folder an archive was unpacked into.
bool RunFromInstalledFolder();
// True for a character that separates the parts of a path: "/" on Linux; "\\" and "/" on
// Windows.
bool IsPathSeparator(char c);
// The position of the last byte of text that is one of separators, reading text as the
// characters of the system's code page: the ANSI code page on Windows (GBK on a Chinese
// system, Shift-JIS on a Japanese one, none double-byte on a Western one or with UTF-8 as
// the system's code page); GBK on Linux, where the text this is asked about is the
// program's own. The second byte of a double-byte character is never taken for a
// separator. npos when there is none.
std::size_t FindLastSeparator(std::string_view text, std::string_view separators);
// The last part of a path: what follows its last separator, or the whole path when it has
// none. Paths here are the system's text, in the ANSI code page on Windows: the second byte
// of a double-byte character is never taken for a "\\" (0x5C, as in GBK's 運 and 表).
std::string_view LastPathPart(std::string_view path);
// True when the path's last character is a separator, read as LastPathPart reads it.
bool EndsWithPathSeparator(std::string_view path);
// The separator the system writes between the parts of a path: "/" on Linux, "\\" on
// Windows.
char PathSeparator();
// True when name, appended to a folder path, can only name an entry of that folder: it
// holds no separator and, on Windows, no drive (":").
bool IsPlainName(std::string_view name);
// Text as the system hands it to a program (its command line) in UTF-8: as it is on Linux,
// from the ANSI code page on Windows.
std::string SystemTextToUtf8(std::string_view text);
// Standard input, output and error pass bytes unchanged (no CR LF translation on Windows;
// nothing to do on Linux).
void UseBinaryStdio();
// A window program on Windows has no console of its own: where its standard output or
// error lead nowhere, they are sent to the console of the command line that started it, if
// any, so that --help and the command-line errors are seen. Nothing on Linux.
void UseParentConsole();
// From StartCatchingInterrupt until StopCatchingInterrupt, Ctrl-C and a request to end
// (SIGINT and SIGTERM; on Windows the console's Ctrl-C) do not end the process but are noted, and InterruptCaught() says so.
// Starting clears the note; stopping puts back the handling there was before.
void StartCatchingInterrupt();
void StopCatchingInterrupt();
bool InterruptCaught();

// The SHA-256 of bytes as 64 lower-case hex digits (GLib's checksum; BCrypt on Windows).
std::string Sha256Hex(std::string_view bytes);

// ---- Start-up ----
// The program's arguments in UTF-8, without the program's own name: argv as it is on
// Linux; on Windows read from the wide command line, since argv has "?" for each character
// the ANSI code page lacks.
std::vector<std::string> CommandLineUtf8(int argc, char** argv);
// True when the user reads Chinese: the language of messages is Chinese (zh, zh_CN, zh_TW
// ...) on Linux, as gettext decides it (LANGUAGE, LC_ALL, LC_MESSAGES, LANG, the first
// set); the user's display language is Chinese on Windows. The help texts follow it.
bool UserReadsChinese();
// Writes text to stream: to a Windows console as its characters, whatever its code page;
// elsewhere (Linux, a file, a pipe) as the UTF-8 bytes.
void PrintUtf8(std::FILE* stream, std::string_view textUtf8);
// Tells the user why the program cannot start: on standard error; on Windows, where the
// program has no console to write to (started from Explorer or the Start menu), in a
// message box captioned "错误".
void ReportStartError(std::string_view textUtf8);
// The system's open-file dialog, titled title and starting in DocumentsFolderUtf8(): the
// chosen file's path in UTF-8, "" when the user cancelled. InitGui() must have succeeded.
std::string ChooseFileUtf8(std::string_view titleUtf8);

// ---- GUI ----
// Initialises GTK on the calling thread, which becomes the GUI thread. False without a
// display. Safe to call more than once.
bool InitGui();
// Windows message box flags and results: results 0 OK, 1 Cancel, 2 Abort, 3 Retry,
// 4 Ignore, 5 Yes, 6 No, 9 Try Again, 10 Continue. Texts are UTF-8. Without a display, or
// when called off the GUI thread, the caption and the text go to standard error and the
// result is 0.
int ShowMessageBox(std::string_view textUtf8, std::string_view captionUtf8, std::uint32_t flags);
// A question with buttons of the caller's own (UTF-8 labels, in their order), captioned as
// given, owned by the main window; defaultIndex is the button Enter presses. The index of
// the button pressed, or -1 when the box was closed or Escape was pressed. Off the GUI
// thread, or without a display, as ShowMessageBox: -1.
int AskChoice(std::string_view textUtf8, std::string_view captionUtf8,
              const std::vector<std::string>& buttonsUtf8, int defaultIndex);
// Runs the pending GTK events without waiting, on the GUI thread only; elsewhere, or when
// GTK is not initialised, it does nothing.
void ProcessPendingEvents();
// From any thread: runs job on the GUI thread once delayMs have passed (0: as soon as the
// thread reads its events, a message box's loop included) and returns at once. Jobs posted
// with the same delay run in the order they were posted. On Linux the GUI thread is the one
// that iterates GLib's default main context; on Windows the one that called InitGui() or
// ServeGuiUntil() first. A job that can no longer run (the program ends) is dropped unrun.
void PostToGui(std::function<void()> job, int delayMs = 0);
// Reads and dispatches the GUI thread's events until done() is true after one of them
// (a program without a window that waits for a posted job).
void ServeGuiUntil(const std::function<bool()>& done);
// Opens a URL in the user's default browser; false, quietly, when none can be started.
bool OpenInDefaultBrowser(std::string_view url);

}  // namespace tessaro::platform
