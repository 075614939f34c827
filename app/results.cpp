#include "app/results.h"

#include <cstdio>
#include <ctime>

#include "platform/charset.h"

namespace tessaro::app {

namespace {

namespace pf = tessaro::platform;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string Padded(std::int32_t value, std::size_t width) {
  std::string digits = std::to_string(value);
  if (digits.size() < width) digits.insert(0, width - digits.size(), ' ');
  return digits;
}

std::string Now() {
  const std::time_t now = std::time(nullptr);
  // The run's thread is the only one that asks.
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
  line += r.Succeeded() ? "成功" : "失败";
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
  linesBroken_ = false;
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
    if (StartBlock()) {
      path_ = std::move(path);
      return;
    }
    // No room for even the block's start (a full disk): the next folder may have some.
    pf::CloseSharedFile(file_);
    file_ = pf::kNoFile;
  }
}

bool ResultsFile::StartBlock() {
  const std::int64_t size = pf::FileSizeOf(file_);
  if (size < 0) return false;
  end_ = size;
  std::string start;
  if (size == 0) {
    start = kByteOrderMark;
  } else {
    // A line cut short by a crash of an earlier run is ended first, so the block starts on
    // a line of its own.
    char last[2] = {};
    const std::int64_t at = size >= 2 ? size - 2 : 0;
    const std::int64_t got = pf::ReadFileAt(file_, at, last, static_cast<std::size_t>(size - at));
    if (got != size - at) return false;
    if (last[got - 1] == '\r') {
      start = "\n";
    } else if (last[got - 1] != '\n') {
      start = "\r\n";
    }
  }
  headerAt_ = end_ + static_cast<std::int64_t>(start.size());
  start += HeaderLine(kWriting);
  start += "序号\t兑换码\t结果\t情况\t状态码\t毫秒\t网站的回答\r\n";
  if (!Append(start)) {
    complete_ = true;  // nothing of the block is in this file
    return false;
  }
  return true;
}

void ResultsFile::Add(const CodeResult& result) {
  (result.Succeeded() ? succeeded_ : failed_) += 1;
  if (file_ == pf::kNoFile) return;
  // After a failed write the block holds whole lines only: later lines, which would leave
  // a gap, are not written. The counts of the first line still follow the run.
  if (!linesBroken_ && !Append(ResultLine(result) + "\r\n")) linesBroken_ = true;
  RewriteHeader(linesBroken_ ? kIncomplete : kWriting);
}

void ResultsFile::End() {
  if (file_ == pf::kNoFile) return;
  RewriteHeader(complete_ ? kWritten : kIncomplete);
  // The block is on the disk, not only in the system's cache, before the run says so.
  if (!pf::FlushFileToDisk(file_)) {
    complete_ = false;
    RewriteHeader(kIncomplete);
  }
  if (!pf::CloseSharedFile(file_)) complete_ = false;
  file_ = pf::kNoFile;
}

bool ResultsFile::Append(std::string_view bytes) {
  if (!pf::WriteFileAt(file_, end_, bytes)) {
    // Whatever part of the bytes went in is cut off again: the file ends with a whole line.
    pf::TruncateSharedFile(file_, end_);
    complete_ = false;
    return false;
  }
  end_ += static_cast<std::int64_t>(bytes.size());
  return true;
}

std::string ResultsFile::HeaderLine(std::string_view state) const {
  const std::size_t width = std::to_string(codes_).size();
  return stamp_ + "\t" + (retry_ ? "重试 " : "兑换 ") + std::to_string(codes_) + " 个\t成功 " +
         Padded(succeeded_, width) + " 个\t失败 " + Padded(failed_, width) + " 个\t" +
         std::string(state) + "\r\n";
}

void ResultsFile::RewriteHeader(std::string_view state) {
  // The same length every time, so it is written over itself in place.
  if (!pf::WriteFileAt(file_, headerAt_, HeaderLine(state))) complete_ = false;
}

}  // namespace tessaro::app
