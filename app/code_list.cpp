#include "app/code_list.h"

#include <utf8.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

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
constexpr std::string_view kFullWidthSpace = "\xA1\xA1";  // U+3000 in GBK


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

struct Line {
  std::size_t start, end, next;  // next: past its line end
};

// The line that starts at `at`. It ends at CR LF, at LF or at a lone CR.
Line LineAt(std::string_view text, std::size_t at) {
  const std::size_t end = text.find_first_of("\r\n", at);
  if (end == std::string_view::npos) return {at, text.size(), text.size()};
  std::size_t next = end + 1;
  if (text[end] == '\r' && next < text.size() && text[next] == '\n') ++next;
  return {at, end, next};
}

// UTF-8 goes to GBK in pieces of about this size, each ending after an LF: one conversion
// for most of a big list, and only a piece that fails is converted line by line.
constexpr std::size_t kPiece = 64 * 1024;

// Converts the UTF-8 text in bytes[from, end) to GBK, written from the start of bytes on;
// bytes ends where the GBK ends. A GBK character is never longer than its UTF-8, so the
// output never overtakes what is still to be read. The lines (0-based, as LineAt counts
// them) that hold a character GBK lacks, or bytes that are no UTF-8, go to unsendable.
void Utf8ToGbkInPlace(std::string& bytes, std::size_t from, std::vector<std::size_t>& unsendable) {
  std::size_t write = 0, line = 0;
  for (std::size_t read = from; read < bytes.size();) {
    std::size_t stop = bytes.size();
    if (read + kPiece < bytes.size()) {
      const std::size_t lf = bytes.find('\n', read + kPiece);
      if (lf != std::string::npos) stop = lf + 1;
    }
    const std::string_view piece = std::string_view(bytes).substr(read, stop - read);
    if (auto gbk = platform::Utf8ToGbk(piece)) {
      for (std::size_t at = 0; at < piece.size(); at = LineAt(piece, at).next) ++line;
      bytes.replace(write, gbk->size(), *gbk);
      write += gbk->size();
    } else {
      for (std::size_t at = 0; at < piece.size(); ++line) {
        const Line l = LineAt(piece, at);
        bool sendable = true;
        const TextValue code = LineToGbk(piece.substr(l.start, l.end - l.start), sendable);
        if (!sendable) unsendable.push_back(line);
        const std::string lineEnd(piece.substr(l.end, l.next - l.end));
        bytes.replace(write, code.size(), code);
        write += code.size();
        bytes.replace(write, lineEnd.size(), lineEnd);
        write += lineEnd.size();
        at = l.next;
      }
    }
    read = stop;
  }
  bytes.resize(write);
}

// The length of the blank at `at` (a space, a tab or a full-width space), or 0.
std::size_t BlankAt(std::string_view text, std::size_t at) {
  if (text[at] == ' ' || text[at] == '\t') return 1;
  return text.substr(at, 2) == kFullWidthSpace ? 2 : 0;
}

// The code of a GBK line: its bytes without the blanks at either end. The walk goes
// character by character from the start, since A1 A1 at the end may be the second half of
// one character and the first of the next.
std::pair<std::size_t, std::size_t> Trimmed(std::string_view text, std::size_t start,
                                            std::size_t end) {
  std::size_t first = end, last = start;
  for (std::size_t at = start; at < end;) {
    if (const std::size_t blank = BlankAt(text.substr(0, end), at); blank > 0) {
      at += blank;
      continue;
    }
    std::size_t length = 1;
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead >= 0x81 && lead <= 0xFE && at + 1 < end) {
      const auto trail = static_cast<unsigned char>(text[at + 1]);
      if (trail >= 0x40 && trail <= 0xFE && trail != 0x7F) length = 2;
    }
    if (first == end) first = at;
    at += length;
    last = at;
  }
  if (first == end) return {start, start};
  return {first, last};
}

}  // namespace

CodeList ParseCodeList(ByteSet content) {
  CodeList list;
  std::string bytes = std::move(content.bytes());
  content = ByteSet();
  // Lines that cannot go out as GBK, counted as LineAt counts them.
  std::vector<std::size_t> unsendableLines;
  const auto startsWith = [&bytes](std::string_view mark) {
    return bytes.size() >= mark.size() && std::equal(mark.begin(), mark.end(), bytes.begin());
  };
  if (startsWith(kUtf8Mark)) {
    Utf8ToGbkInPlace(bytes, kUtf8Mark.size(), unsendableLines);
  } else if (startsWith(kUtf16LeMark) || startsWith(kUtf16BeMark)) {
    std::string utf8 = Utf16ToUtf8(std::string_view(bytes).substr(2), startsWith(kUtf16BeMark));
    bytes = std::move(utf8);
    Utf8ToGbkInPlace(bytes, 0, unsendableLines);
  } else if (std::any_of(bytes.begin(), bytes.end(),
                         [](char c) { return static_cast<unsigned char>(c) >= 0xE0; }) &&
             utf8::is_valid(bytes.begin(), bytes.end())) {
    // In valid UTF-8 a byte of 0xE0 or more starts a character from U+0800 up, Chinese among
    // them. GBK words often read as valid UTF-8 of two-byte characters (谢谢 as Cyrillic,
    // 战士 as Armenian), so a list with none of those longer ones stays GBK.
    Utf8ToGbkInPlace(bytes, 0, unsendableLines);
  }

  // Each code is moved down to where the previous one ended and gets an LF: a line gave up
  // at least its line end, so the codes never overtake the lines still to be read. The LF
  // added at the end gives the last line one too.
  bytes.push_back('\n');
  const std::string_view text = bytes;
  std::size_t write = 0, line = 0;
  auto nextUnsendable = unsendableLines.begin();
  for (std::size_t at = 0; at < text.size(); ++line) {
    const Line l = LineAt(text, at);
    at = l.next;
    const auto [first, last] = Trimmed(text, l.start, l.end);
    while (nextUnsendable != unsendableLines.end() && *nextUnsendable < line) ++nextUnsendable;
    if (first == last) continue;  // a blank line is no code
    if (list.count_ == std::numeric_limits<std::int32_t>::max()) break;
    const std::int32_t n = ++list.count_;
    if ((n - 1) % CodeList::kStride == 0) list.starts_.push_back(write);
    const std::string_view code = text.substr(first, last - first);
    // A NUL cannot travel in a request line: the code would go out cut short, as another
    // code. It is reported unsent instead.
    const bool lineUnsendable =
        nextUnsendable != unsendableLines.end() && *nextUnsendable == line;
    if (lineUnsendable || code.find('\0') != std::string_view::npos) {
      list.unsendable_.push_back(n);
    }
    std::memmove(bytes.data() + write, code.data(), code.size());
    write += code.size();
    bytes[write++] = '\n';
  }
  bytes.resize(write);
  // Giving back the room of the dropped line ends and blanks costs a copy: only worth it
  // when it is much.
  if (bytes.capacity() - bytes.size() > bytes.size() / 4) bytes.shrink_to_fit();
  list.codes_ = std::move(bytes);
  list.starts_.shrink_to_fit();
  return list;
}

std::string_view CodeList::Code(std::int32_t n) const {
  if (n < 1 || n > count_) return {};
  const auto index = static_cast<std::size_t>(n - 1);
  std::size_t at = starts_[index / kStride];
  for (std::size_t skip = index % kStride; skip > 0; --skip) at = codes_.find('\n', at) + 1;
  return std::string_view(codes_).substr(at, codes_.find('\n', at) - at);
}

std::string UnreadableListText(std::string_view pathUtf8, std::string_view reasonUtf8) {
  return "无法读取兑换码列表 " + std::string(pathUtf8) + "：" + std::string(reasonUtf8);
}

bool CodeList::Sendable(std::int32_t n) const {
  return !std::binary_search(unsendable_.begin(), unsendable_.end(), n);
}

std::size_t CodeList::HeldBytes() const {
  return codes_.capacity() + starts_.capacity() * sizeof(std::size_t) +
         unsendable_.capacity() * sizeof(std::int32_t);
}

std::string LoadCodeList(std::string_view pathUtf8, CodeList& list) {
  list = CodeList();
  std::string content, reason;
  if (!platform::ReadWholeFileUtf8(pathUtf8, content, &reason)) {
    return reason.empty() ? std::string("文件打不开") : reason;
  }
  list = ParseCodeList(ByteSet(std::move(content)));
  return {};
}

std::string MissingListText(std::string_view name, std::string_view folderUtf8, ListSearch how,
                            std::string_view program) {
  std::string what;
  if (how == ListSearch::kUnpackedFolder) {
    // The archive's files belong together: the list is missing from beside the program.
    what = "请把压缩包里面的文件一起解压到一个目录";
  } else {
    const std::string self(program);
    what = "打开兑换码列表的方法：直接启动 Tessaro，在“选择兑换码列表”对话框里选择它；"
           "或者在文件管理器里用“打开方式”选择 Tessaro；或者运行 " + self + " 兑换码列表的路径";
    // On Windows a file dropped onto the program starts it with that file.
    const bool exe = self.size() > 4 && (self.ends_with(".exe") || self.ends_with(".EXE"));
    if (exe) what += "；或者把兑换码列表拖到 " + self + " 上";
    what += "。";
  }
  return what + "\r\n没有找到兑换码列表 " + std::string(name) + "：" + std::string(folderUtf8);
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

TextValue UsageText(std::int32_t count) {
  static const TextValue head = Gbk("使用方法，先在软件里面的网页登陆账号并且绑定，然后点“兑换”，等");
  static const TextValue tail = ConcatText(
      Gbk("个兑换好了，再把网页拉下，点抽奖就可以了。兑换途中也可以先抽奖一下哦"),
      TextValue("\r\n"), SpaceText(37), Gbk("本工具由"), Gbk(kForumName), TextValue(" ("),
      Gbk(kForumAddress), TextValue(") "), Gbk("的"), Gbk(kAuthor), Gbk("制作"), SpaceText(40));
  return ConcatText(head, ToText(count), tail);
}

}  // namespace tessaro::app
