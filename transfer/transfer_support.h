// transfer/transfer_support.h: the small rules the transfer commands share, kept apart
// from the commands so they can be checked on their own: the signed number REST and TYPE
// read, the path a retrieval opens and the name the user object shows for a transfer.
// No state and no host. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ondrel::transfer {

// A signed decimal number at the start of text: leading blanks skipped, one sign allowed,
// digits up to the first other byte. No digits give 0; a number past the 64-bit range
// stops at its bound.
std::int64_t ReadSignedNumber(std::string_view text);

// localPath with every ".." component removed and its slash kept ("/a/../b" becomes
// "/a//b"), so a retrieval never opens a parent step. Names that merely begin with two
// dots ("..notes") are names and stay.
std::string WithoutParentSteps(std::string_view localPath);

// The name the user object shows for a transferred file: its path below the user's root
// ("/pub/a.txt" for "/srv/ftp/pub/a.txt" and the root "/srv/ftp/"), or the whole local
// path when the file lies elsewhere (reached through a virtual folder).
std::string PathBelowRoot(std::string_view localPath, std::string_view localRoot);

}  // namespace ondrel::transfer
