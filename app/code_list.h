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

// Reads the file into list, releasing what list held. A missing, locked or unreadable file
// and a folder all read as empty (no codes). The path is UTF-8, so any file name works.
void LoadCodeList(std::string_view pathUtf8, CodeList& list);

// The message when no code list was found: what the user is asked to do, then the list's
// name and the folder it was looked for in (UTF-8).
std::string MissingListText(std::string_view name, std::string_view folderUtf8);

// "Tessaro（", the count, "个）", ten spaces, the credit and one space.
TextValue CountCaption(std::int32_t count);

// The caption once a run has ended: the count caption with what became of the codes, so the
// window says what it holds instead of the last code's step: "Tessaro（79个）上次：成功 S
// 个，失败 F 个", then the ten spaces, the credit and one space.
TextValue AfterRunCaption(std::int32_t count, std::int32_t succeeded, std::int32_t failed);

// The two lines of the usage label: the instructions, then the credit between spaces.
TextValue UsageText();

}  // namespace tessaro::app
