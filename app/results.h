// What became of each code of a run, and the results file "兑换结果.txt" that keeps it for
// the user: one block per run (and per retry), written line by line as the run goes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/answer_text.h"
#include "app/code_list.h"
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

// The digest that names a list of codes in the results file: the SHA-256 of the codes, each
// with its length, so that the same codes in the same order give the same digest whatever
// the file's encoding or line ends were.
std::string ListDigest(const CodeList& codes);

// What a pass is, as its block's first line says: all the codes of the list (兑换), the
// failed ones again at the end of a run or after it (重试), or those a stopped run did not
// get done (继续).
enum class PassKind { kRedeem, kRetry, kContinue };

// How a block ended: every code done, or cut short by the user's stop or the window's close
// (its codes not reached are then written as not sent).
enum class BlockEnd { kFinished, kStopped, kClosed };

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

  // Names the list in every block's first line from now on: its path (UTF-8) and its
  // digest (ListDigest). Without, a block names no list.
  void SetList(std::string pathUtf8, std::string digest);
  // Starts a block for codes codes, on a line of its own: its first line gives the date and
  // time, the kind of pass, the counts, which are brought up to date after every code, the
  // block's state and, when set, the list.
  void Begin(std::int32_t codes, PassKind kind);
  void Begin(std::int32_t codes, bool retry) {
    Begin(codes, retry ? PassKind::kRetry : PassKind::kRedeem);
  }
  // Writes the line of one code (a crash keeps every line written).
  void Add(const CodeResult& result);
  // Writes the lines of many codes with one write: a window that closes writes the codes
  // it did not reach so, within the moment it has.
  void AddAll(const std::vector<CodeResult>& results);
  // Ends the block: the file is flushed to the disk and closed; a failed flush or close
  // makes the block incomplete. A block cut short by a stop or a close says so.
  void End(BlockEnd how = BlockEnd::kFinished);

  // The file the block went to, in UTF-8; "" when no folder could be written.
  const std::string& Path() const { return path_; }
  // False when the file was opened but a write, its flush or its close failed.
  bool Complete() const { return complete_; }

 private:
  // The block's state, last on its first line; each the same length in bytes.
  static constexpr std::string_view kWriting = "写入中";     // open, or its run crashed
  static constexpr std::string_view kWritten = "已写完";     // ended and on the disk
  static constexpr std::string_view kIncomplete = "不完整";  // a write failed
  static constexpr std::string_view kStopped = "已停止";     // ended by the user's stop
  static constexpr std::string_view kClosed = "已关闭";      // ended by the window's close

  bool StartBlock();
  bool Append(std::string_view bytes);
  std::string HeaderLine(std::string_view state) const;
  void RewriteHeader(std::string_view state);

  std::string folder_, fallback_, path_;
  platform::FileHandle file_ = platform::kNoFile;
  std::int64_t end_ = 0;        // where the next line goes
  std::int64_t headerAt_ = -1;  // where the block's first line starts
  std::string stamp_;           // the block's date and time
  PassKind kind_ = PassKind::kRedeem;
  std::string listPath_, listDigest_;
  std::int32_t codes_ = 0, succeeded_ = 0, failed_ = 0;
  bool complete_ = true;
  bool linesBroken_ = false;  // a line could not be written: no more lines in this block
};

// What the results files say of a list's latest runs: the newest block of the list (by its
// digest) and the blocks before it back to the last pass over the whole list, each code's
// last line deciding. A code with no line there counts as not sent.
struct ListHistory {
  bool found = false;  // a block of the list was found
  // The newest block ended with every code done (已写完) and every code has a line; else
  // it was cut short: by a stop, a close, a crash (写入中) or a failed write.
  bool finished = false;
  std::string stamp;             // the newest block's date and time
  std::int32_t lastReached = 0;  // the newest block's last code sent (0: none)
  std::int32_t succeeded = 0;
  std::int32_t failed = 0;  // sent, and failed
  std::int32_t unsent = 0;  // never sent
  std::vector<std::int32_t> notSucceeded;  // ordinals, in file order: failed and unsent
};

// Reads the file at path (UTF-8) from its end, block by block, for a list of count codes
// with that digest: only as far back as the list's last whole pass. A missing file has no
// history.
ListHistory ReadListHistory(const std::string& pathUtf8, std::string_view digest,
                            std::int32_t count);

// The history of the list in the results file of folder and in that of fallback, the data
// folder (either "" for none): the one whose newest block of the list is newer.
ListHistory NewestListHistory(const std::string& folder, const std::string& fallback,
                              std::string_view digest, std::int32_t count);

// The results file's path in folder (UTF-8).
std::string ResultsPathIn(const std::string& folder);

}  // namespace tessaro::app
