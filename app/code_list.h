// The code list file, read once after the window has appeared: one code per line. Lists come
// as users' editors save them: GBK with CR LF line ends (the native form), GBK or UTF-8 with
// LF line ends, UTF-8 with or without a byte-order mark, UTF-16 with its mark, and lists
// joined from several editors with their line ends mixed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "values/values.h"

namespace tessaro::app {

inline constexpr std::string_view kCodeListName = "Quorvel";

// The codes of a list, in GBK, numbered from 1 in file order. A list of millions of codes
// costs about its file's size: the codes lie in one buffer, each followed by an LF (which no
// code holds), with the start of every kStride-th code noted.
class CodeList {
 public:
  std::int32_t Count() const { return count_; }
  // Code n (1-based) in GBK, as it goes to the site; "" outside 1..Count().
  std::string_view Code(std::int32_t n) const;
  // False for a code that cannot go out as GBK bytes: a character GBK lacks (shown as "?"
  // in its text), a line that is not text of its encoding, or a NUL byte. Such a code is
  // counted and reported, never sent. True outside 1..Count().
  bool Sendable(std::int32_t n) const;
  // The bytes the list holds on to, for the benchmark's figures.
  std::size_t HeldBytes() const;

 private:
  friend CodeList ParseCodeList(ByteSet content);
  static constexpr std::int32_t kStride = 16;
  std::string codes_;
  std::vector<std::size_t> starts_;       // the start of code 1, 1 + kStride, ...
  std::vector<std::int32_t> unsendable_;  // ordinals, ascending
  std::int32_t count_ = 0;
};

// Splits the content of a code list file into its codes:
// - A UTF-16 file (the mark FF FE or FE FF) and a UTF-8 file with its mark (EF BB BF) are
//   converted to GBK; the mark is no part of the first code. A file without a mark that is
//   valid UTF-8 throughout and holds a character from U+0800 up (Chinese, a full-width
//   space) is UTF-8 too: GBK text of Chinese practically never is. Anything else is the GBK
//   it is meant to be, byte for byte.
// - A line ends at CR LF, at LF or at a lone CR, each line on its own, whatever the rest of
//   the file uses. The split is made on bytes: neither CR nor LF is ever part of a GBK or
//   UTF-8 character, so a line that ends in a byte of 0x80 or more still ends there.
// - Spaces, tabs and full-width spaces at either end of a line are no part of its code; a
//   line that is then empty is no code at all. Every other byte of a line is kept.
// - A list ends at its 2,147,483,647th code, the most a count holds.
CodeList ParseCodeList(ByteSet content);

// Reads the file into list, releasing what list held; another program that has the file
// open, for writing too, does not stop the read. "" when it was read; otherwise the list is
// empty and the result is the system's reason (UTF-8, in the user's language). The path is
// UTF-8, so any file name works.
std::string LoadCodeList(std::string_view pathUtf8, CodeList& list);

// The message when the code list is there but cannot be read: its path and the system's
// reason (UTF-8).
std::string UnreadableListText(std::string_view pathUtf8, std::string_view reasonUtf8);

// How the program came to look for a list that is not there.
enum class ListSearch {
  kUnpackedFolder,  // started from the folder it was unpacked into, without a PATH
  kElsewhere,       // installed, the dialog cancelled, or a PATH or FOLDER given
};

// The message when no code list was found: what the user is asked to do, then the list's
// name and the folder it was looked for in (UTF-8). program is the program's file name, as
// the user would type or see it ("tessaro", "Tessaro.exe").
std::string MissingListText(std::string_view name, std::string_view folderUtf8, ListSearch how,
                            std::string_view program);

// "Tessaro（", the count, "个）", ten spaces, the credit and one space.
TextValue CountCaption(std::int32_t count);

// The two lines of the usage label: the instructions, which name the list's count, then the
// credit between spaces.
TextValue UsageText(std::int32_t count);

// The caption once a run has ended: the count caption with what became of the codes, so the
// window says what it holds instead of the last code's step: "Tessaro（79个）上次：成功 S
// 个，失败 F 个", then the ten spaces, the credit and one space.
TextValue AfterRunCaption(std::int32_t count, std::int32_t succeeded, std::int32_t failed);

}  // namespace tessaro::app
