// The code list file, read once when the window exists: one code per line. Lists come as
// users' editors save them: GBK with CR LF line ends (the native form), GBK or UTF-8 with LF
// line ends, UTF-8 with a byte-order mark, UTF-16 with its mark.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "values/values.h"

namespace tessaro::app {

inline constexpr std::string_view kCodeListName = "Quorvel";

struct CodeList {
  ByteSet codeBytes;            // the whole file, as read
  ValueArray<TextValue> codes;  // code n is line n, in GBK; the count is the number of codes
  // Per code (index n - 1): false for a code that cannot go out as GBK bytes: a character
  // GBK lacks (shown as "?" in its text), a line that is not text of its encoding, or a NUL
  // byte. Such a code is counted and reported, never sent.
  std::vector<bool> sendable;
};

// Splits the content of a code list file into its codes:
// - A UTF-16 file (the mark FF FE or FE FF) and a UTF-8 file with its mark (EF BB BF) are
//   converted to GBK, line by line; the mark is no part of the first code.
// - Lines end at CR LF. Every byte between two CR LF belongs to the code, spaces and a lone
//   CR or LF included; an empty line is an empty code; a CR LF at the very end adds no code.
//   The split is made on bytes: CR is never the second byte of a GBK character, so a line
//   that ends in a byte of 0x80 or more still ends at its CR LF.
// - A file with no CR LF at all is split at LF, as Linux editors save it.
CodeList ParseCodeList(ByteSet content);

// Reads the file into list, releasing what list held; another program that has the file
// open, for writing too, does not stop the read. A file that cannot be read at all (missing,
// refused, a folder) reads as empty (no codes) and gives false, with the system's reason in
// *reasonUtf8 when it is given. The path is UTF-8, so any file name works.
bool LoadCodeList(std::string_view pathUtf8, CodeList& list, std::string* reasonUtf8 = nullptr);

// The message when the code list is there but cannot be read: its path and the system's
// reason (UTF-8).
std::string UnreadableListText(std::string_view pathUtf8, std::string_view reasonUtf8);

// The message when no code list was found: what the user is asked to do, then the list's
// name and the folder it was looked for in (UTF-8).
std::string MissingListText(std::string_view name, std::string_view folderUtf8);

// "Tessaro（", the count, "个）", ten spaces, the credit and one space.
TextValue CountCaption(std::int32_t count);

// The two lines of the usage label: the instructions, then the credit between spaces.
TextValue UsageText();

}  // namespace tessaro::app
