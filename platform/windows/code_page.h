// Which bytes start a two-byte character in a Windows code page, for the scans that look
// for a separator in text of the "A" calls.
#pragma once

#include <windows.h>

#include "platform/common/gbk_text.h"

namespace tessaro::platform {

// The lead bytes of codePage as the system knows them: 0x81..0xFE for 936, 0x81..0x9F and
// 0xE0..0xFC for 932, none for 1252 or UTF-8 (65001).
inline common::LeadBytes LeadBytesOf(UINT codePage) {
  common::LeadBytes lead{};
  for (std::size_t b = 0x80; b < lead.size(); ++b)
    lead[b] = IsDBCSLeadByteEx(codePage, static_cast<BYTE>(b)) != FALSE;
  return lead;
}

// The ANSI code page's, which cannot change while the process runs.
inline const common::LeadBytes& SystemLeadBytes() {
  static const common::LeadBytes lead = LeadBytesOf(CP_ACP);
  return lead;
}

}  // namespace tessaro::platform
