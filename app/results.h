// What became of each code of a run, and the results file "兑换结果.txt" that keeps it for
// the user: one block per run (and per retry), written line by line as the run goes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/answer_text.h"
#include "platform/sys.h"
#include "values/values.h"

namespace tessaro::app {

enum class CodeOutcome {
  kAnswered,  // the site answered; its status says whether it took the code
  kNotLoggedIn,  // the site answered that the user is not logged in (AsksForLogin)
  kNoAnswer,  // refused, reset, no headers in time: the site never answered
  kBroken,    // the answer broke off before its end
  kNotSent,   // no request went out for the code
};

struct CodeResult {
  std::int32_t ordinal = 0;  // n: the code's line in the list
  TextValue code;            // the code's bytes as in the list (GBK)
  CodeOutcome outcome = CodeOutcome::kNotSent;
  std::uint32_t status = 0;  // the final HTTP status, after redirects; 0 without an answer
  std::int64_t milliseconds = 0;
  std::string answerStart;  // UTF-8, on one line

  // Only a complete answer with a 2xx status counts; everything else is a failed code.
  bool Succeeded() const {
    return outcome == CodeOutcome::kAnswered && status >= 200 && status < 300;
  }
};

// A code as the results file shows it, in UTF-8, from which its bytes can be told exactly:
// GBK characters as themselves, "\\" doubled, and every byte that is a control character or
// no part of a GBK character as \xHH (two upper-case hex digits).
std::string CodeForFile(std::string_view gbk);

// One line of a code: ordinal, code, 成功 or 失败, the outcome, status, milliseconds and
// the answer's text, separated by TAB, without the line end.
std::string ResultLine(const CodeResult& result);

// The results file of one block. UTF-8 with a byte-order mark and CR LF line ends, so that
// Notepad on a Chinese Windows and the text editors of Linux read the Chinese alike. The
// file is opened in the code list's folder or, when that cannot be written, in the user's
// data folder; while a block is written no other process may write to it. A block is its
// first line, a line naming the columns, and a line per code. The file holds whole lines
// only: a write that fails is cut back off, and the block's first line then says
// "不完整"; "已写完" once the block is on the disk.
class ResultsFile {
 public:
  static constexpr std::string_view kName = "兑换结果.txt";

  // folder and fallback in UTF-8; an empty one is not tried.
  ResultsFile(std::string folder, std::string fallback);
  ~ResultsFile();
  ResultsFile(const ResultsFile&) = delete;
  ResultsFile& operator=(const ResultsFile&) = delete;

  // Starts a block for codes codes, on a line of its own: its first line gives the date and
  // time, whether this is a retry, the counts, which are brought up to date after every
  // code, and the block's state.
  void Begin(std::int32_t codes, bool retry);
  // Writes the line of one code (a crash keeps every line written).
  void Add(const CodeResult& result);
  // Ends the block: the file is flushed to the disk and closed; a failed flush or close
  // makes the block incomplete.
  void End();

  // The file the block went to, in UTF-8; "" when no folder could be written.
  const std::string& Path() const { return path_; }
  // False when the file was opened but a write, its flush or its close failed.
  bool Complete() const { return complete_; }

 private:
  // The block's state, last on its first line; each the same length in bytes.
  static constexpr std::string_view kWriting = "写入中";     // open, or its run crashed
  static constexpr std::string_view kWritten = "已写完";     // ended and on the disk
  static constexpr std::string_view kIncomplete = "不完整";  // a write failed

  bool StartBlock();
  bool Append(std::string_view bytes);
  std::string HeaderLine(std::string_view state) const;
  void RewriteHeader(std::string_view state);

  std::string folder_, fallback_, path_;
  platform::FileHandle file_ = platform::kNoFile;
  std::int64_t end_ = 0;        // where the next line goes
  std::int64_t headerAt_ = -1;  // where the block's first line starts
  std::string stamp_;           // the block's date and time
  bool retry_ = false;
  std::int32_t codes_ = 0, succeeded_ = 0, failed_ = 0;
  bool complete_ = true;
  bool linesBroken_ = false;  // a line could not be written: no more lines in this block
};

}  // namespace tessaro::app
