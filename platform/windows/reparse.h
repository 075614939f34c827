// What a reparse point on Windows is to the file functions. A name surrogate (a symbolic
// link, a junction, a mount point) names another place, and the program never opens,
// empties or enters what lies behind one. Every other kind is the file or folder itself
// under the care of a file-system filter: the placeholders of OneDrive and other cloud
// folders, deduplicated files. Those are used as any other. A reparse point whose tag the
// system does not tell (0, which no real one has; Wine's links to Unix folders) is taken
// for a link.
#pragma once

#include <windows.h>

namespace tessaro::platform {

inline bool LeadsElsewhere(DWORD attributes, DWORD reparseTag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (reparseTag == 0 || IsReparseTagNameSurrogate(reparseTag));
}

}  // namespace tessaro::platform
