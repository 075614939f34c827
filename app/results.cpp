#include "app/results.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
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

std::string_view KindText(PassKind kind) {
  switch (kind) {
    case PassKind::kRedeem:
      return "兑换 ";
    case PassKind::kRetry:
      return "重试 ";
    case PassKind::kContinue:
      return "继续 ";
  }
  return "";
}

constexpr std::string_view kDigestLabel = "摘要 ";
constexpr std::string_view kListLabel = "列表 ";

std::string_view OutcomeText(CodeOutcome outcome) {
  switch (outcome) {
    case CodeOutcome::kAnswered:
      return "已应答";
    case CodeOutcome::kNotLoggedIn:
      return "未登录";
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

std::string ListDigest(const CodeList& codes) {
  std::string all;
  for (std::int32_t n = 1; n <= codes.Count(); ++n) {
    const std::string_view code = codes.Code(n);
    all += std::to_string(code.size());
    all += ':';
    all += code;
  }
  return pf::Sha256Hex(all);
}

std::string ResultsPathIn(const std::string& folder) {
  std::string path = folder;
  if (!path.empty() && !pf::IsPathSeparator(path.back())) path += pf::PathSeparator();
  path += ResultsFile::kName;
  return path;
}

ResultsFile::ResultsFile(std::string folder, std::string fallback)
    : folder_(std::move(folder)), fallback_(std::move(fallback)) {}

ResultsFile::~ResultsFile() {
  End();
}

void ResultsFile::SetList(std::string pathUtf8, std::string digest) {
  // The path ends the line: a line end in it would end the line early.
  std::replace(pathUtf8.begin(), pathUtf8.end(), '\r', ' ');
  std::replace(pathUtf8.begin(), pathUtf8.end(), '\n', ' ');
  listPath_ = std::move(pathUtf8);
  listDigest_ = std::move(digest);
}

void ResultsFile::Begin(std::int32_t codes, PassKind kind) {
  End();
  path_.clear();
  complete_ = true;
  linesBroken_ = false;
  codes_ = codes;
  succeeded_ = failed_ = 0;
  kind_ = kind;
  stamp_ = Now();
  for (const std::string* folder : {&folder_, &fallback_}) {
    if (folder->empty()) continue;
    std::string path = ResultsPathIn(*folder);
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

void ResultsFile::AddAll(const std::vector<CodeResult>& results) {
  if (results.empty()) return;
  std::string lines;
  for (const CodeResult& r : results) {
    (r.Succeeded() ? succeeded_ : failed_) += 1;
    lines += ResultLine(r);
    lines += "\r\n";
  }
  if (file_ == pf::kNoFile) return;
  if (!linesBroken_ && !Append(lines)) linesBroken_ = true;
  RewriteHeader(linesBroken_ ? kIncomplete : kWriting);
}

void ResultsFile::End(BlockEnd how) {
  if (file_ == pf::kNoFile) return;
  const std::string_view ended = how == BlockEnd::kStopped  ? kStopped
                                 : how == BlockEnd::kClosed ? kClosed
                                                            : kWritten;
  RewriteHeader(complete_ ? ended : kIncomplete);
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
  std::string line = stamp_ + "\t" + std::string(KindText(kind_)) + std::to_string(codes_) +
                     " 个\t成功 " + Padded(succeeded_, width) + " 个\t失败 " +
                     Padded(failed_, width) + " 个\t" + std::string(state);
  if (!listDigest_.empty()) {
    line += "\t" + std::string(kDigestLabel) + listDigest_ + "\t" + std::string(kListLabel) +
            listPath_;
  }
  return line + "\r\n";
}

void ResultsFile::RewriteHeader(std::string_view state) {
  // The same length every time, so it is written over itself in place.
  if (!pf::WriteFileAt(file_, headerAt_, HeaderLine(state))) complete_ = false;
}

namespace {

// The lines of an open file from its last to its first, without their line ends, read
// backwards a piece at a time: the newest blocks are at the end, and a file of many runs
// need not be read whole to find them.
class LinesFromTheEnd {
 public:
  explicit LinesFromTheEnd(pf::FileHandle file) : file_(file) {
    start_ = pf::FileSizeOf(file);
    if (start_ < 0) start_ = 0;
    size_ = offset_ = start_;
  }

  // False at the start of the file, or when a read failed.
  bool Previous(std::string_view& line) {
    for (;;) {
      const std::string_view rest(data_.data(), end_);
      const std::size_t lf = rest.rfind('\n');
      if (lf != std::string_view::npos) {
        line = rest.substr(lf + 1);
        offset_ = start_ + static_cast<std::int64_t>(lf) + 1;
        end_ = lf;
        break;
      }
      if (start_ == 0) {  // the file's first line
        if (done_) return false;
        done_ = true;
        line = rest;
        offset_ = 0;
        end_ = 0;
        if (line.substr(0, kByteOrderMark.size()) == kByteOrderMark)
          line.remove_prefix(kByteOrderMark.size());
        break;
      }
      // The line goes on in the piece before: read that in front of what is left.
      const std::int64_t size = std::min<std::int64_t>(start_, kPiece);
      std::string piece(static_cast<std::size_t>(size), '\0');
      if (pf::ReadFileAt(file_, start_ - size, piece.data(), piece.size()) != size) return false;
      start_ -= size;
      piece.append(data_, 0, end_);
      data_ = std::move(piece);
      end_ = data_.size();
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return true;
  }

  // Where in the file the line Previous gave starts.
  std::int64_t Offset() const { return offset_; }
  std::int64_t Size() const { return size_; }

 private:
  static constexpr std::int64_t kPiece = 1 << 20;
  pf::FileHandle file_;
  std::int64_t size_ = 0;
  std::int64_t offset_ = 0;
  std::int64_t start_ = 0;  // where in the file data_ begins
  std::string data_;
  std::size_t end_ = 0;  // the lines not yet given are data_[0, end_)
  bool done_ = false;
};

// "2026-01-01 10:00:00\t...": a block's first line starts with its date and time.
bool IsBlockStart(std::string_view line) {
  auto digit = [&](std::size_t i) { return line[i] >= '0' && line[i] <= '9'; };
  return line.size() > 20 && digit(0) && digit(3) && line[4] == '-' && line[10] == ' ' &&
         line[13] == ':' && line[19] == '\t';
}

// The first fields of a line, split at TAB; the last one holds the rest of the line.
template <std::size_t N>
struct Fields {
  std::array<std::string_view, N> at;
  std::size_t count = 0;
};

template <std::size_t N>
Fields<N> TabFields(std::string_view line) {
  Fields<N> f;
  while (f.count + 1 < N) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) break;
    f.at[f.count++] = line.substr(0, tab);
    line.remove_prefix(tab + 1);
  }
  f.at[f.count++] = line;
  return f;
}

enum class CodeState : std::uint8_t { kUnknown, kSucceeded, kFailed, kUnsent };

struct Entry {
  std::int32_t ordinal;
  CodeState state;
};

// A code's line: its ordinal and what became of it; false for any other line.
bool ParseCodeLine(std::string_view line, Entry& entry) {
  const auto [f, count] = TabFields<5>(line);
  if (count < 5 || f[0].empty() || f[0].size() > 9) return false;
  std::int32_t n = 0;
  for (char c : f[0]) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  entry.ordinal = n;
  if (f[2] == "成功") {
    entry.state = CodeState::kSucceeded;
  } else if (f[3].substr(0, OutcomeText(CodeOutcome::kNotSent).size()) ==
             OutcomeText(CodeOutcome::kNotSent)) {
    entry.state = CodeState::kUnsent;
  } else {
    entry.state = CodeState::kFailed;
  }
  return true;
}

}  // namespace

namespace {

// A block of the list, as read: its first line and its code lines, newest first.
struct ListBlock {
  std::string stamp;
  std::string state;
  bool wholeList = false;  // a pass over every code of the list (兑换)
  std::vector<Entry> entries;
};

// The code lines of bytes, a part of the file from a line's start on.
void ParseCodeLines(std::string_view bytes, std::vector<Entry>& entries) {
  while (!bytes.empty()) {
    std::size_t lf = bytes.find('\n');
    std::string_view line = bytes.substr(0, lf);
    bytes.remove_prefix(lf == std::string_view::npos ? bytes.size() : lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    Entry e;
    if (ParseCodeLine(line, e)) entries.push_back(e);
  }
}

// The list's blocks in the file at path, newest first, back to its last whole pass. Lines
// are only looked at for where blocks start; the code lines of the list's own blocks are
// then read and parsed, those of other lists never.
std::vector<ListBlock> ReadListBlocks(const std::string& pathUtf8, std::string_view digest) {
  std::vector<ListBlock> blocks;
  if (digest.empty()) return blocks;
  const pf::FileHandle file = pf::OpenFileForReadingUtf8(pathUtf8);
  if (file == pf::kNoFile) return blocks;
  const std::string digestField = std::string(kDigestLabel) + std::string(digest);
  LinesFromTheEnd reader(file);
  std::int64_t below = reader.Size();     // where the line after the current one starts
  std::int64_t blockEnd = reader.Size();  // where the block below the current one starts
  std::string_view line;
  while (reader.Previous(line)) {
    const std::int64_t at = reader.Offset();
    if (!IsBlockStart(line)) {
      below = at;
      continue;
    }
    // stamp, kind and count, successes, failures, state, digest, list
    const auto [f, fields] = TabFields<7>(line);
    if (fields >= 6 && f[5] == digestField) {
      ListBlock& b = blocks.emplace_back();
      b.stamp = std::string(f[0]);
      b.state = std::string(f[4]);
      b.wholeList =
          f[1].substr(0, KindText(PassKind::kRedeem).size()) == KindText(PassKind::kRedeem);
      std::string lines(static_cast<std::size_t>(blockEnd - below), '\0');
      if (!lines.empty() &&
          pf::ReadFileAt(file, below, lines.data(), lines.size()) !=
              static_cast<std::int64_t>(lines.size())) {
        blocks.pop_back();
        break;
      }
      ParseCodeLines(lines, b.entries);
      if (b.wholeList) break;
    }
    blockEnd = below = at;
  }
  pf::CloseSharedFile(file);
  return blocks;
}

// What the blocks, newest first, say of each code: its newest line decides.
ListHistory HistoryOf(const std::vector<const ListBlock*>& blocks, std::int32_t count) {
  ListHistory history;
  if (blocks.empty()) return history;
  history.found = true;
  const ListBlock& newest = *blocks.front();
  history.stamp = newest.stamp;
  history.finished = newest.state == "已写完";
  for (const Entry& e : newest.entries)
    if (e.state != CodeState::kUnsent && e.ordinal <= count)
      history.lastReached = std::max(history.lastReached, e.ordinal);
  std::vector<CodeState> states(static_cast<std::size_t>(count) + 1, CodeState::kUnknown);
  for (const ListBlock* b : blocks) {
    for (const Entry& e : b->entries) {
      if (e.ordinal < 1 || e.ordinal > count) continue;
      CodeState& s = states[static_cast<std::size_t>(e.ordinal)];
      if (s == CodeState::kUnknown) s = e.state;
    }
    if (b->wholeList) break;
  }
  for (std::int32_t n = 1; n <= count; ++n) {
    switch (states[static_cast<std::size_t>(n)]) {
      case CodeState::kSucceeded:
        ++history.succeeded;
        continue;
      case CodeState::kFailed:
        ++history.failed;
        break;
      case CodeState::kUnknown:
        history.finished = false;  // no line for it: its run was cut short
        [[fallthrough]];
      case CodeState::kUnsent:
        ++history.unsent;
        break;
    }
    history.notSucceeded.push_back(n);
  }
  return history;
}

}  // namespace

ListHistory ReadListHistory(const std::string& pathUtf8, std::string_view digest,
                            std::int32_t count) {
  if (count < 0) return {};
  const std::vector<ListBlock> blocks = ReadListBlocks(pathUtf8, digest);
  std::vector<const ListBlock*> order;
  for (const ListBlock& b : blocks) order.push_back(&b);
  return HistoryOf(order, count);
}

ListHistory NewestListHistory(const std::string& folder, const std::string& fallback,
                              std::string_view digest, std::int32_t count) {
  if (count < 0) return {};
  // A run whose file was held went to the data folder: the blocks of both files together,
  // in the order of their stamps ("YYYY-MM-DD HH:MM:SS"), the list folder's first on a tie.
  std::vector<ListBlock> here, there;
  if (!folder.empty()) here = ReadListBlocks(ResultsPathIn(folder), digest);
  if (!fallback.empty()) there = ReadListBlocks(ResultsPathIn(fallback), digest);
  std::vector<const ListBlock*> order;
  std::size_t i = 0, j = 0;
  while (i < here.size() || j < there.size()) {
    if (j == there.size() || (i < here.size() && here[i].stamp >= there[j].stamp)) {
      order.push_back(&here[i++]);
    } else {
      order.push_back(&there[j++]);
    }
  }
  return HistoryOf(order, count);
}

}  // namespace tessaro::app
