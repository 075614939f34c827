// links URL, cookie-files-delete [FILTER], cache-clear, cache-list [PATTERN]: the page links
// and the browser's cookie and cache files.
#include <algorithm>

#include "tessaro-http/commands.h"

namespace tessaro::cli {
namespace {

// The fields are the count, then three per link, e.g. a count of 2 gives 7 fields.
CommandResult RunLinks(CommandContext& context, const std::vector<std::string>& args) {
  ValueArray<LinkRecord> links;
  const std::int32_t count = context.http.GetPageLinks(args[0], links);
  CommandResult result;
  // A negative count is raised to 0 before reserving, so it never turns into a huge unsigned size.
  result.fields.reserve(1 + 3 * static_cast<std::size_t>(std::max(count, 0)));
  result.fields.push_back(ToText(count));
  // The records are handed on, not copied: a page of many links is held once.
  for (LinkRecord& link : links) {
    result.fields.push_back(std::move(link.text));
    result.fields.push_back(std::move(link.href));
    result.fields.push_back(std::move(link.imageSrc));
  }
  return result;
}

CommandResult RunCookieFilesDelete(CommandContext& context, const std::vector<std::string>& args) {
  // Without FILTER a default TextValue is passed, the case the help describes as deleting every
  // cookie file.
  context.http.DeleteCookieFiles(args.empty() ? TextValue() : args[0]);
  return {};
}

CommandResult RunCacheClear(CommandContext& context, const std::vector<std::string>&) {
  context.http.ClearCache();
  return {};
}

CommandResult RunCacheList(CommandContext& context, const std::vector<std::string>& args) {
  // Without PATTERN a default TextValue is passed; the help gives *.* as the default.
  TextValue pattern = args.empty() ? TextValue() : args[0];
  ValueArray<TextValue> files;
  const std::int32_t count = context.http.ListCacheFiles(pattern, files);
  CommandResult result;
  // The count comes first, then each path, which is copied, since files is still a named local.
  result.fields.push_back(ToText(count));
  for (const TextValue& path : files) result.fields.push_back(path);
  return result;
}

}  // namespace

void RegisterFileCommands(CommandList& commands) {
  commands.push_back({"links", "URL",
                      "Fetches the page at URL and prints the number of its links, then each "
                      "link's text, target and image source.",
                      "取得 URL 处的页面，输出其链接数，然后输出每个链接的文字、目标和图片地址。",
                      1, 1, RunLinks});
  commands.push_back(
      {"cookie-files-delete", "[FILTER]",
       "Ends the browser session and deletes the cookie files, or only those "
       "whose name contains FILTER (case matters).",
       "结束浏览器会话并删除 Cookie 文件，或只删除名字中含有 FILTER 的文件（区分大小写）。", 0, 1,
       RunCookieFilesDelete});
  commands.push_back({"cache-clear", "",
                      "Deletes every file in the subfolders of the browser cache.",
                      "删除浏览器缓存各子文件夹中的所有文件。", 0, 0, RunCacheClear});
  commands.push_back({"cache-list", "[PATTERN]",
                      "Prints the number of cached files that match PATTERN (default *.*), "
                      "then their paths.",
                      "输出与 PATTERN（默认 *.*）匹配的缓存文件数，然后输出它们的路径。", 0, 1,
                      RunCacheList});
}

}  // namespace tessaro::cli
