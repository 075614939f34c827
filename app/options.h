// The hosts the application talks to, and the command-line options that point them
// elsewhere; the code list the program reads. No settings are kept: every start begins from
// the built-in names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessaro::app {

// Built-in names, all invented (.example) so that nothing real is ever contacted.
inline constexpr std::string_view kDefaultPageUrl = "http://live.quorvel.example/cfpl/s5/live.html";
inline constexpr std::string_view kDefaultExchangeHost = "act.quorvel.example";
inline constexpr std::string_view kDefaultForumUrl = "http://www.dawnharbor.example/";

struct Options {
  std::string pageUrl{kDefaultPageUrl};          // start address of the embedded browser
  std::string exchangeHost{kDefaultExchangeHost};  // HOST or HOST:PORT of the exchange URL
  std::string forumUrl{kDefaultForumUrl};        // what the label opens
};

struct ParsedOptions {
  Options options;
  std::string codeListPath;  // the PATH argument as given; empty: none was given
  bool help = false;    // --help was given: print HelpText() and leave
  std::string error;    // non-empty: the command line was not understood
};

// Takes "--name VALUE" and "--name=VALUE", and one argument that is not an option: the
// path of the code list. Other arguments that start with "-" (GTK's own, such as
// --display, have been removed before) make an error.
ParsedOptions ParseOptions(const std::vector<std::string>& args);

// Where the program reads its code list: the folder to work in ("" for the folder it was
// started in) and the file's name there.
struct CodeListPlace {
  std::string folder;
  std::string file;
};

// A program started from the desktop's menu runs in the home folder, where no code list
// is; the PATH argument (UTF-8) names one. A folder (or a path ending in "/") means the
// "Quorvel" inside it, anything else is the code list file itself, in its folder. Without a
// path the program reads "Quorvel" where it was started, as it always has.
CodeListPlace PlaceOfCodeList(std::string_view path);

// The text of --help, in UTF-8: the options, and what the program stores where; in
// Simplified Chinese or in English.
std::string HelpText(std::string_view program, bool chinese = false);

}  // namespace tessaro::app
