// url URL: the six URL helpers of HTTP类.
#include "tessaro-http/commands.h"

namespace tessaro::cli {
namespace {

// Six fields in a fixed order: root URL, directory URL, file name, host, port as text, and path;
// the exit code is always 0.
CommandResult RunUrl(CommandContext& context, const std::vector<std::string>& args) {
  HTTP类& http = context.http;
  const TextValue& url = args[0];
  return {{http.GetRootUrl(url), http.GetDirectoryUrl(url), http.GetFileNameFromUrl(url),
           http.GetHost(url), ToText(http.GetPort(url)), http.GetPath(url)},
          std::nullopt,
          0};
}

}  // namespace

void RegisterUrlCommands(CommandList& commands) {
  commands.push_back({"url", "URL",
                      "Prints the root URL, directory URL, file name, host, port and path of URL.",
                      "输出 URL 的根 URL、目录 URL、文件名、主机、端口和路径。", 1, 1, RunUrl});
}

}  // namespace tessaro::cli
