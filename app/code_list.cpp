#include "app/code_list.h"

#include <string>

#include "app/answer_text.h"
#include "platform/charset.h"
#include "platform/sys.h"

namespace tessaro::app {

namespace {

// Who made the tool and where it is discussed; shown in the caption and in the label.
constexpr std::string_view kForumName = "晨港游戏论坛";
constexpr std::string_view kForumAddress = "www.dawnharbor.example";
constexpr std::string_view kAuthor = "青岚";

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr std::string_view kUtf16BeMark = "\xFE\xFF";
constexpr char32_t kReplacement = 0xFFFD;  // which GBK lacks


// UTF-16 (without its mark) to UTF-8. A lone surrogate and an odd last byte become U+FFFD,
// so the line they stand in cannot be sent.
std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian) {
  const auto unit = [&](std::size_t i) {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    return static_cast<char32_t>(bigEndian ? (a << 8 | b) : (b << 8 | a));
  };
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    const char32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
      const char32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    AppendUtf8(out, u);  // a lone surrogate as U+FFFD
  }
  if (i < bytes.size()) AppendUtf8(out, kReplacement);
  return out;
}

// The length of the UTF-8 sequence that starts with lead, as far as the text goes.
std::size_t SequenceLength(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  std::size_t i = 1;
  while (i < n && at + i < text.size() &&
         (static_cast<unsigned char>(text[at + i]) & 0xC0) == 0x80) {
    ++i;
  }
  return i;
}

// One line of UTF-8 as GBK. A character GBK lacks (or bytes that are no UTF-8) becomes "?"
// and makes the line unsendable.
TextValue LineToGbk(std::string_view utf8, bool& sendable) {
  if (auto whole = platform::Utf8ToGbk(utf8)) return *whole;
  TextValue out;
  for (std::size_t at = 0; at < utf8.size();) {
    const std::size_t n = SequenceLength(utf8, at);
    if (auto one = platform::Utf8ToGbk(utf8.substr(at, n))) {
      out += *one;
    } else {
      out += '?';
      sendable = false;
    }
    at += n;
  }
  return out;
}

// CR LF ends a line; a text without any CR LF has its lines end at LF.
std::string_view LineEnd(std::string_view text) {
  if (text.find("\r\n") == std::string_view::npos && text.find('\n') != std::string_view::npos)
    return "\n";
  return "\r\n";
}

}  // namespace

CodeList ParseCodeList(ByteSet content) {
  CodeList list;
  list.codeBytes = std::move(content);
  std::string_view bytes = list.codeBytes.view();
  // UTF-8 (with its mark) and UTF-16 are converted line by line; anything else is taken as
  // the GBK it is meant to be, byte for byte.
  bool utf8 = false;
  std::string decoded;
  if (bytes.starts_with(kUtf8Mark)) {
    utf8 = true;
    bytes.remove_prefix(kUtf8Mark.size());
  } else if (bytes.starts_with(kUtf16LeMark) || bytes.starts_with(kUtf16BeMark)) {
    utf8 = true;
    decoded = Utf16ToUtf8(bytes.substr(2), bytes.starts_with(kUtf16BeMark));
    bytes = decoded;
  }
  // Split on bytes, never character by character: in GBK and in UTF-8 neither CR nor LF is
  // ever part of a character, so line n is code n whatever bytes end it.
  const ValueArray<ByteSet> lines = SplitBytes(ByteSet(std::string(bytes)), LineEnd(bytes));
  list.codes.Reserve(static_cast<std::size_t>(lines.Count()));
  list.sendable.reserve(static_cast<std::size_t>(lines.Count()));
  for (const ByteSet& line : lines) {
    bool sendable = true;
    TextValue code = utf8 ? LineToGbk(line.view(), sendable) : line.bytes();
    // A NUL cannot travel in a request line: the code would go out cut short, as another
    // code. It is reported unsent instead.
    if (code.find('\0') != TextValue::npos) sendable = false;
    list.codes.Append(std::move(code));
    list.sendable.push_back(sendable);
  }
  return list;
}

void LoadCodeList(std::string_view pathUtf8, CodeList& list) {
  std::string content;
  if (!platform::ReadWholeFileUtf8(pathUtf8, content)) content.clear();
  list = ParseCodeList(ByteSet(std::move(content)));
}

std::string MissingListText(std::string_view name, std::string_view folderUtf8) {
  return "请把压缩包里面的文件一起解压到一个目录\r\n没有找到兑换码列表 " + std::string(name) +
         "：" + std::string(folderUtf8);
}

namespace {

const TextValue& Credit() {
  static const TextValue credit =
      ConcatText(SpaceText(10), Gbk(kForumName), Gbk(kForumAddress), SpaceText(5), TextValue("By:"),
                 Gbk(kAuthor), SpaceText(1));
  return credit;
}

}  // namespace

TextValue CountCaption(std::int32_t count) {
  static const TextValue head = Gbk("Tessaro（");
  static const TextValue tail = ConcatText(Gbk("个）"), Credit());
  return ConcatText(head, ToText(count), tail);
}

TextValue AfterRunCaption(std::int32_t count, std::int32_t succeeded, std::int32_t failed) {
  static const TextValue head = Gbk("Tessaro（");
  static const TextValue last = Gbk("个）上次：成功 ");
  static const TextValue middle = Gbk(" 个，失败 ");
  static const TextValue tail = Gbk(" 个");
  return ConcatText(head, ToText(count), last, ToText(succeeded), middle, ToText(failed), tail,
                    Credit());
}

TextValue UsageText() {
  static const TextValue text = ConcatText(
      Gbk("使用方法，先在软件里面的网页登陆账号并且绑定，然后点“兑换”，等79个兑换好了，"
          "再把网页拉下，点抽奖就可以了。兑换途中也可以先抽奖一下哦"),
      TextValue("\r\n"), SpaceText(37), Gbk("本工具由"), Gbk(kForumName), TextValue(" ("),
      Gbk(kForumAddress), TextValue(") "), Gbk("的"), Gbk(kAuthor), Gbk("制作"), SpaceText(40));
  return text;
}

}  // namespace tessaro::app
