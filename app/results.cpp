#include "app/results.h"

#include <cstdio>
#include <ctime>

#include "platform/charset.h"

namespace tessaro::app {

namespace {

namespace pf = tessaro::platform;

constexpr std::size_t kAnswerCharacters = 200;
// Enough bytes for 200 characters of any charset the answer may use (GB18030 takes up to
// four bytes a character); the rest of a large answer is never decoded.
constexpr std::size_t kAnswerBytes = kAnswerCharacters * 4;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The charset parameter of a Content-Type value, without quotes; "" when it has none.
std::string CharsetOf(std::string_view contentType) {
  std::size_t at = 0;
  while ((at = contentType.find(';', at)) != std::string_view::npos) {
    ++at;
    std::size_t p = contentType.find_first_not_of(" \t", at);
    if (p == std::string_view::npos) break;
    std::string_view param = contentType.substr(p);
    const std::size_t eq = param.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = param.substr(0, eq);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    if (name.size() != 7) continue;
    bool match = true;
    for (std::size_t i = 0; i < 7 && match; ++i) {
      match = (name[i] | 0x20) == "charset"[i];
    }
    if (!match) continue;
    std::string_view value = param.substr(eq + 1);
    value = value.substr(0, value.find(';'));
    const std::size_t first = value.find_first_not_of(" \t\"'");
    if (first == std::string_view::npos) return {};
    value = value.substr(first);
    const std::size_t last = value.find_last_not_of(" \t\"'");
    return std::string(value.substr(0, last + 1));
  }
  return {};
}

std::string Padded(std::int32_t value, std::size_t width) {
  std::string digits = std::to_string(value);
  if (digits.size() < width) digits.insert(0, width - digits.size(), ' ');
  return digits;
}

std::string Now() {
  const std::time_t now = std::time(nullptr);
  // The GUI thread is the only one that asks.
  const std::tm* local = std::localtime(&now);
  char text[32] = "";
  if (local != nullptr) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", local);
  return text;
}

std::string_view OutcomeText(CodeOutcome outcome) {
  switch (outcome) {
    case CodeOutcome::kAnswered:
      return "已应答";
    case CodeOutcome::kNoAnswer:
      return "无响应";
    case CodeOutcome::kBroken:
      return "中断";
    case CodeOutcome::kNotSent:
      return "未发送";
  }
  return "";
}

}  // namespace

std::string AnswerStart(std::string_view body, std::string_view contentType) {
  const std::string text = pf::DecodeToUtf8(body.substr(0, kAnswerBytes), CharsetOf(contentType));
  std::string out;
  std::size_t characters = 0;
  bool blank = false;
  for (std::size_t i = 0; i < text.size() && characters < kAnswerCharacters;) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    if (c <= 0x20 || c == 0x7F) {
      blank = true;
      ++i;
      continue;
    }
    if (blank && !out.empty()) {
      out += ' ';
      ++characters;
    }
    blank = false;
    out.append(text, i, length);
    ++characters;
    i += length;
  }
  return out;
}

std::string CodeForFile(std::string_view gbk) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  auto escape = [&](unsigned char b) {
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  };
  for (std::size_t i = 0; i < gbk.size();) {
    const auto b = static_cast<unsigned char>(gbk[i]);
    if (b == '\\') {
      out += "\\\\";
      ++i;
    } else if (b < 0x20 || b == 0x7F) {
      escape(b);
      ++i;
    } else if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
    } else {
      // A GBK character is a lead byte 0x81..0xFE and a trail byte 0x40..0xFE but 0x7F,
      // and only when the code page maps the pair to a character.
      const bool pair = b >= 0x81 && b <= 0xFE && i + 1 < gbk.size() &&
                        static_cast<unsigned char>(gbk[i + 1]) >= 0x40 &&
                        static_cast<unsigned char>(gbk[i + 1]) != 0x7F &&
                        static_cast<unsigned char>(gbk[i + 1]) != 0xFF;
      std::optional<std::string> utf8;
      if (pair) {
        std::string converted = pf::GbkToUtf8(gbk.substr(i, 2));
        if (converted != "\xEF\xBF\xBD") utf8 = std::move(converted);
      }
      if (utf8) {
        out += *utf8;
        i += 2;
      } else {
        escape(b);
        ++i;
      }
    }
  }
  return out;
}

std::string ResultLine(const CodeResult& r) {
  std::string line = std::to_string(r.ordinal);
  line += '\t';
  line += CodeForFile(r.code);
  line += '\t';
  line += OutcomeText(r.outcome);
  line += '\t';
  if (r.status != 0) line += std::to_string(r.status);
  line += '\t';
  line += std::to_string(r.milliseconds);
  line += '\t';
  line += r.answerStart;
  return line;
}

ResultsFile::ResultsFile(std::string folder, std::string fallback)
    : folder_(std::move(folder)), fallback_(std::move(fallback)) {}

ResultsFile::~ResultsFile() {
  End();
}

void ResultsFile::Begin(std::int32_t codes, bool retry) {
  End();
  path_.clear();
  complete_ = true;
  codes_ = codes;
  succeeded_ = failed_ = 0;
  retry_ = retry;
  stamp_ = Now();
  for (const std::string* folder : {&folder_, &fallback_}) {
    if (folder->empty()) continue;
    std::string path = *folder;
    if (!pf::IsPathSeparator(path.back())) path += pf::PathSeparator();
    path += kName;
    // Writers are shut out while the block grows: two programs appending at once would
    // write over each other's lines. A file another program holds sends this one on to the
    // next folder.
    file_ = pf::OpenFileForWritingUtf8(path, pf::FileShare::kReadOnly, folder == &fallback_);
    if (file_ == pf::kNoFile) continue;
    end_ = pf::FileSizeOf(file_);
    if (end_ < 0 || (end_ == 0 && !Write(kByteOrderMark))) {
      pf::CloseSharedFile(file_);
      file_ = pf::kNoFile;
      continue;
    }
    path_ = std::move(path);
    break;
  }
  if (file_ == pf::kNoFile) return;
  headerAt_ = end_;
  WriteHeader();
}

void ResultsFile::Add(const CodeResult& result) {
  (result.Succeeded() ? succeeded_ : failed_) += 1;
  if (file_ == pf::kNoFile) return;
  Write(ResultLine(result) + "\r\n");
  // The counts of the first line, rewritten in place: they have a fixed width.
  const std::int64_t end = end_;
  end_ = headerAt_;
  WriteHeader();
  end_ = end;
}

void ResultsFile::End() {
  if (file_ == pf::kNoFile) return;
  pf::CloseSharedFile(file_);
  file_ = pf::kNoFile;
}

bool ResultsFile::Write(std::string_view bytes) {
  if (!pf::WriteFileAt(file_, end_, bytes)) {
    complete_ = false;
    return false;
  }
  end_ += static_cast<std::int64_t>(bytes.size());
  return true;
}

void ResultsFile::WriteHeader() {
  const std::size_t width = std::to_string(codes_).size();
  Write(stamp_ + "\t" + (retry_ ? "重试 " : "兑换 ") + std::to_string(codes_) + " 个\t成功 " +
        Padded(succeeded_, width) + " 个\t失败 " + Padded(failed_, width) + " 个\r\n");
}

}  // namespace tessaro::app
