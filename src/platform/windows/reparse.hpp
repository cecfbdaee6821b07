// Which reparse points are links. Only a reparse point whose tag is a name
// surrogate (a symbolic link, a junction, a mounted folder) stands for
// another named entity and is never followed; OneDrive's cloud files, files
// compressed with `compact /exe` (WOF), deduplicated files and the like are
// the files and folders themselves to a program.
#pragma once

#include <windows.h>

#include "platform/files.hpp"

namespace morvane::platform::windows {

// What a file or folder with these attributes is; the reparse tag counts
// only when the attributes mark a reparse point.
NodeKind kind_of(DWORD attributes, DWORD reparse_tag);

}  // namespace morvane::platform::windows
