/*
 * Turns the command line into Options, a code list path and a help flag, splits that path into the
 * folder to work in and the list's file name, and writes the --help text in English or Chinese.
 * ParseOptions matches each argument against kOptionSpecs, which tie an option's spelling to the
 * Options string it fills. HelpText joins the fixed pieces of a HelpWords table with the defaults
 * and the folders the platform reports.
 */
#include "app/options.h"

#include <algorithm>

#include "app/code_list.h"
#include "app/results.h"
#include "platform/sys.h"
#include "platform/window.h"

namespace tessaro::app {

namespace {

// Binds an option's spelling to the Options field it sets, through a pointer to member.
struct OptionSpec {
  std::string_view name;
  std::string Options::*field;
};

// An option added here is accepted by ParseOptions in both forms, NAME VALUE and NAME=VALUE.
constexpr OptionSpec kOptionSpecs[] = {
    {"--page", &Options::pageUrl},
    {"--exchange-host", &Options::exchangeHost},
    {"--forum", &Options::forumUrl},
};

// A host with an optional port; no scheme, path, query, spaces or control bytes, which
// would end up somewhere else in the exchange URL than the host.
bool IsHostAndPort(std::string_view h) {
  if (h.empty()) return false;
  return std::none_of(h.begin(), h.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    // Every byte up to and including the space is refused, so tabs, CR and LF are too; bytes of
    // 0x80 and up pass.
    return c == '/' || c == '?' || c == '#' || c == '@' || b <= ' ' || b == 0x7F;
  });
}

}  // namespace

ParsedOptions ParseOptions(const std::vector<std::string>& args) {
  ParsedOptions parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A help flag lets the scan go on, so errors later on the line are still reported.
    if (arg == "--help" || arg == "-h") {
      parsed.help = true;
      continue;
    }
    const OptionSpec* option = nullptr;
    std::string value;
    bool hasValue = false;
    for (const OptionSpec& s : kOptionSpecs) {
      if (arg == s.name) {
        option = &s;
        // The next argument is taken as the value whatever it is, so --page --forum gives --page
        // the value --forum.
        if (i + 1 < args.size()) {
          value = args[++i];
          hasValue = true;
        }
        break;
      }
      // The '=' check keeps --pagex from matching --page; such an argument matches nothing and,
      // starting with '-', is unknown.
      if (arg.size() > s.name.size() && arg.starts_with(s.name) && arg[s.name.size()] == '=') {
        option = &s;
        value = arg.substr(s.name.size() + 1);
        hasValue = true;
        break;
      }
    }
    if (option == nullptr && !arg.starts_with("-")) {
      // An empty argument does not start with '-', so it lands here rather than among the unknown
      // options.
      if (arg.empty()) {
        parsed.error = "the code list path is empty";
        return parsed;
      }
      if (!parsed.codeListPath.empty()) {
        parsed.error = "one code list at a time: " + parsed.codeListPath + " and " + arg;
        return parsed;
      }
      parsed.codeListPath = arg;
      continue;
    }
    if (option == nullptr) {
      parsed.error = "unknown argument: " + arg;
      return parsed;
    }
    // A valued option that ends the line, or an empty value as in --page=, is refused.
    if (!hasValue || value.empty()) {
      parsed.error = std::string(option->name) + " needs a value";
      return parsed;
    }
    if (option->field == &Options::exchangeHost && !IsHostAndPort(value)) {
      parsed.error = "--exchange-host takes HOST or HOST:PORT, not " + value;
      return parsed;
    }
    // A repeated option keeps its last value. On any error the parse stops at once, with the
    // fields set so far left in options.
    parsed.options.*(option->field) = value;
  }
  return parsed;
}

// The result is the folder, then the file name: "" gives no folder and kCodeListName, a path that
// ends in a separator or names a folder gives that folder and kCodeListName, and a bare name gives
// no folder and that name.
CodeListPlace PlaceOfCodeList(std::string_view path) {
  const std::string name(kCodeListName);
  if (path.empty()) return {"", name};
  // UTF-8 holds "\\" and "/" only as themselves, never inside a character, so a byte scan
  // finds every separator and nothing else.
  if (platform::IsPathSeparator(path.back()) || platform::IsFolderUtf8(path)) {
    return {std::string(path), name};
  }
  std::size_t slash = path.size();  // just after the last separator
  while (slash > 0 && !platform::IsPathSeparator(path[slash - 1])) --slash;
  const std::string_view file = path.substr(slash);
  // No separator at all: for codes.txt slash stays 0 and the whole path is the file name.
  if (slash == 0) return {"", std::string(path)};
  // The separator stays where it names a root ("/", "C:\\"): without it "C:" would be that
  // drive's current folder.
  const std::size_t end = (slash == 1 || path[slash - 2] == ':') ? slash : slash - 1;
  return {std::string(path.substr(0, end)), std::string(file)};
}

namespace {

// The words of --help; the options' names and values stay as they are typed.
struct HelpWords {
  // Each field is one fixed piece of the text, and HelpText puts a default or a folder between
  // some of them, so both tables' initializers must follow these fields in order.
  const char* usage;
  const char* about;
  const char* options;
  const char* page;
  const char* pageDefault;
  const char* exchange;
  const char* forum;
  const char* help;
  const char* dialog;
  const char* stored;
  const char* results;
  const char* resultsTail;
  const char* lock;
  const char* lockTail;
  const char* cookies;
  const char* cache;
};

constexpr HelpWords kEnglish = {
    "Usage: ",
    "Redeems every code of the code list, one request per code, with the login made in\n"
    "the window's embedded browser. The code list is the file \"Quorvel\" in the current\n"
    "directory, or PATH: a code list file, or a folder holding \"Quorvel\". With PATH the\n"
    "program works in that file's folder, as if started there.\n",
    "Options:\n",
    "  --page URL               start address of the embedded browser\n",
    "                           (default ",
    "                           host of the exchange requests (default ",
    "  --forum URL              address the usage text opens (default ",
    "  --help                   show this text\n",
    "Without PATH, and with no \"Quorvel\" in the current directory, the program asks\n"
    "for the code list in a file dialog.\n"
    "\n"
    "The code list holds one code per line. A line ends at CR LF, LF or a lone CR.\n"
    "Spaces, tabs and full-width spaces around a code are dropped, and a line left\n"
    "empty is no code. A list is read as GBK, or as UTF-8 when it starts with the\n"
    "UTF-8 byte-order mark or is valid UTF-8 throughout with a character from U+0800\n"
    "up (Chinese, say), or as UTF-16 after its mark.\n"
    "Each code reaches the site as written: every byte but ASCII letters, digits and\n"
    "-._~ is percent-encoded in the request.\n",
    "Stored:\n",
    "  results   every run appends its outcome per code to \"",
    "\" in the code list's\n"
    "            folder, or, when that cannot be written, in\n"
    "            ",
    "\n  lock      while a run goes, the list's \"LIST.lock\" beside it and one in\n"
    "            ",
    "locks, so that a second program does not send the same list",
    "\n  cookies   the login made in the window: ",
    "\n  cache     the pages the window loads: ",
};

constexpr HelpWords kChinese = {
    "用法：",
    "用窗口内嵌浏览器中的登录，为兑换码列表中的每个兑换码发送一个请求。兑换码列表是\n"
    "当前目录中的文件“Quorvel”，或者 PATH：一个兑换码列表文件，或一个含有“Quorvel”\n"
    "的文件夹。给出 PATH 时，程序在该文件所在的文件夹中工作，如同从那里启动。\n",
    "选项：\n",
    "  --page URL               内嵌浏览器的起始地址\n",
    "                           （默认 ",
    "                           兑换请求发往的主机（默认 ",
    "  --forum URL              点击使用说明时打开的地址（默认 ",
    "  --help                   显示本说明\n",
    "没有 PATH、当前目录中也没有“Quorvel”时，程序用文件对话框询问兑换码列表。\n"
    "\n"
    "兑换码列表每行一个兑换码。一行以 CR LF、LF 或单独的 CR 结束。兑换码两端的\n"
    "空格、制表符和全角空格不算在内，去掉后为空的行不是兑换码。列表按 GBK 读取；\n"
    "以 UTF-8 字节顺序标记开头，或者全部是有效的 UTF-8 且含有 U+0800 以上的字符\n"
    "（例如中文）时按 UTF-8 读取；有 UTF-16 标记时按 UTF-16 读取。\n"
    "每个兑换码都按原样送到网站：请求中除 ASCII 字母、数字和 -._~ 以外的每个字节\n"
    "都做百分号编码。\n",
    "保存的内容：\n",
    "  结果      每次兑换都把每个兑换码的结果追加到兑换码列表所在文件夹中的“",
    "”，\n"
    "            该文件夹不能写入时追加到\n"
    "            ",
    "\n  锁        兑换进行时，列表旁的“LIST.lock”，以及\n"
    "            ",
    "locks 中的一个，这样第二个程序不会发送同一个列表",
    "\n  Cookie    在窗口中做的登录：",
    "\n  缓存      窗口加载的页面：",
};

}  // namespace

std::string HelpText(std::string_view program, bool chinese) {
  const HelpWords& w = chinese ? kChinese : kEnglish;
  const std::string close = chinese ? "）\n" : ")\n";
  std::string text = w.usage;
  text += program;
  text += " [OPTION...] [PATH]\n\n";
  text += w.about;
  text += "\n";
  text += w.options;
  text += w.page;
  text += w.pageDefault;
  text += kDefaultPageUrl;
  text += close;
  text += "  --exchange-host HOST[:PORT]\n";
  text += w.exchange;
  text += kDefaultExchangeHost;
  text += close;
  text += w.forum;
  text += kDefaultForumUrl;
  text += close;
  text += w.help;
  text += "\n";
  std::string toolkit = platform::ToolkitOptionsHelp(chinese);
  while (!toolkit.empty() && toolkit.back() == ' ') toolkit.pop_back();
  // Trailing spaces are trimmed first, so a toolkit with nothing to add leaves no empty block.
  if (!toolkit.empty()) text += toolkit + "\n\n";
  text += w.dialog;
  text += "\n";
  text += w.stored;
  text += w.results;
  text += ResultsFile::kName;
  text += w.resultsTail;
  // The data folder appears where results go when the list's folder cannot be written, then again,
  // followed by a separator and "locks", to name the lock folder.
  text += platform::UserDataFolderUtf8();
  text += w.lock;
  text += platform::UserDataFolderUtf8();
  text += platform::PathSeparator();
  text += w.lockTail;
  text += w.cookies;
  // The cookie and cache folders come in the system's text encoding and are converted to UTF-8
  // before they are joined in.
  text += platform::SystemTextToUtf8(platform::CookiesFolder());
  text += w.cache;
  text += platform::SystemTextToUtf8(platform::InternetCacheFolder());
  text += "\n";
  return text;
}

}  // namespace tessaro::app
