#include "app/options.h"

#include <algorithm>

#include "app/code_list.h"
#include "app/results.h"
#include "platform/sys.h"
#include "platform/window.h"

namespace tessaro::app {

namespace {

struct OptionSpec {
  std::string_view name;
  std::string Options::*field;
};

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
    return c == '/' || c == '?' || c == '#' || c == '@' || b <= ' ' || b == 0x7F;
  });
}

}  // namespace

ParsedOptions ParseOptions(const std::vector<std::string>& args) {
  ParsedOptions parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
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
        if (i + 1 < args.size()) {
          value = args[++i];
          hasValue = true;
        }
        break;
      }
      if (arg.size() > s.name.size() && arg.starts_with(s.name) && arg[s.name.size()] == '=') {
        option = &s;
        value = arg.substr(s.name.size() + 1);
        hasValue = true;
        break;
      }
    }
    if (option == nullptr && !arg.starts_with("-")) {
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
    if (!hasValue || value.empty()) {
      parsed.error = std::string(option->name) + " needs a value";
      return parsed;
    }
    if (option->field == &Options::exchangeHost && !IsHostAndPort(value)) {
      parsed.error = "--exchange-host takes HOST or HOST:PORT, not " + value;
      return parsed;
    }
    parsed.options.*(option->field) = value;
  }
  return parsed;
}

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
  if (slash == 0) return {"", std::string(path)};
  // The separator stays where it names a root ("/", "C:\\"): without it "C:" would be that
  // drive's current folder.
  const std::size_t end = (slash == 1 || path[slash - 2] == ':') ? slash : slash - 1;
  return {std::string(path.substr(0, end)), std::string(file)};
}

std::string HelpText(std::string_view program) {
  std::string text = "Usage: ";
  text += program;
  text +=
      " [OPTION...] [PATH]\n"
      "\n"
      "Redeems every code of the code list, one request per code, with the login made in\n"
      "the window's embedded browser. The code list is the file \"Quorvel\" in the current\n"
      "directory, or PATH: a code list file, or a folder holding \"Quorvel\". With PATH the\n"
      "program works in that file's folder, as if started there.\n"
      "\n"
      "Options:\n"
      "  --page URL               start address of the embedded browser\n"
      "                           (default ";
  text += kDefaultPageUrl;
  text +=
      ")\n"
      "  --exchange-host HOST[:PORT]\n"
      "                           host of the exchange requests (default ";
  text += kDefaultExchangeHost;
  text +=
      ")\n"
      "  --forum URL              address the usage text opens (default ";
  text += kDefaultForumUrl;
  text +=
      ")\n"
      "  --help                   show this text\n"
      "\n";
  std::string toolkit = platform::ToolkitOptionsHelp();
  while (!toolkit.empty() && toolkit.back() == ' ') toolkit.pop_back();
  if (!toolkit.empty()) text += toolkit + "\n\n";
  text +=
      "Without PATH, and with no \"Quorvel\" in the current directory, the program asks\n"
      "for the code list in a file dialog.\n"
      "\n"
      "The code list holds one code per line. A line ends at CR LF, LF or a lone CR.\n"
      "Spaces, tabs and full-width spaces around a code are dropped, and a line left\n"
      "empty is no code. A list is read as GBK, or as UTF-8 when it starts with the\n"
      "UTF-8 byte-order mark or is valid UTF-8 throughout with a character from U+0800\n"
      "up (Chinese, say), or as UTF-16 after its mark.\n"
      "Each code reaches the site as written: every byte but ASCII letters, digits and\n"
      "-._~ is percent-encoded in the request.\n"
      "\n"
      "Stored:\n"
      "  results   every run appends its outcome per code to \"";
  text += ResultsFile::kName;
  text +=
      "\" in the code list's\n"
      "            folder, or, when that cannot be written, in\n"
      "            ";
  text += platform::UserDataFolderUtf8();
  text +=
      "\n  lock      while a run goes, the list's \"LIST.lock\" beside it and one in\n"
      "            ";
  text += platform::UserDataFolderUtf8();
  text += platform::PathSeparator();
  text += "locks, so that a second program does not send the same list";
  text += "\n  cookies   the login made in the window: ";
  text += platform::SystemTextToUtf8(platform::CookiesFolder());
  text += "\n  cache     the pages the window loads: ";
  text += platform::SystemTextToUtf8(platform::InternetCacheFolder());
  text += "\n";
  return text;
}

}  // namespace tessaro::app
