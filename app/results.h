// What became of each code of a run, and the results file "兑换结果.txt" that keeps it for
// the user: one block per run (and per retry), written line by line as the run goes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/sys.h"
#include "values/values.h"

namespace tessaro::app {

enum class CodeOutcome {
  kAnswered,  // the site answered; its status says whether it took the code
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

// The start of an answer as text: about the first 200 characters, decoded from the charset
// of contentType (UTF-8 when it names none and the bytes are UTF-8, else GBK), every run of
// blanks and control characters made one space, so it fits on one line.
std::string AnswerStart(std::string_view body, std::string_view contentType);

// A code as the results file shows it, in UTF-8, from which its bytes can be told exactly:
// GBK characters as themselves, "\\" doubled, and every byte that is a control character or
// no part of a GBK character as \xHH (two upper-case hex digits).
std::string CodeForFile(std::string_view gbk);

// One line of a code: ordinal, code, outcome, status, milliseconds and the start of the
// answer, separated by TAB, without the line end.
std::string ResultLine(const CodeResult& result);

// The results file of one block. UTF-8 with a byte-order mark and CR LF line ends, so that
// Notepad on a Chinese Windows and the text editors of Linux read the Chinese alike. The
// file is opened in the code list's folder or, when that cannot be written, in the user's
// data folder; while a block is written no other process may write to it.
class ResultsFile {
 public:
  static constexpr std::string_view kName = "兑换结果.txt";

  // folder and fallback in UTF-8; an empty one is not tried.
  ResultsFile(std::string folder, std::string fallback);
  ~ResultsFile();
  ResultsFile(const ResultsFile&) = delete;
  ResultsFile& operator=(const ResultsFile&) = delete;

  // Starts a block for codes codes: its first line gives the date and time, whether this is
  // a retry, and the counts, which are brought up to date after every code.
  void Begin(std::int32_t codes, bool retry);
  // Writes the line of one code (the file is on disk after each line).
  void Add(const CodeResult& result);
  // Ends the block; the file is closed.
  void End();

  // The file the block went to, in UTF-8; "" when no folder could be written.
  const std::string& Path() const { return path_; }
  // False when the file was opened but a line could not be written.
  bool Complete() const { return complete_; }

 private:
  bool Write(std::string_view bytes);
  void WriteHeader();

  std::string folder_, fallback_, path_;
  platform::FileHandle file_ = platform::kNoFile;
  std::int64_t end_ = 0;        // where the next line goes
  std::int64_t headerAt_ = -1;  // where the block's first line starts
  std::string stamp_;           // the block's date and time
  bool retry_ = false;
  std::int32_t codes_ = 0, succeeded_ = 0, failed_ = 0;
  bool complete_ = true;
};

}  // namespace tessaro::app
