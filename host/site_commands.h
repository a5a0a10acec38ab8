// host/site_commands.h: the SITE commands ondrel-ftpd carries out itself, CHMOD and HELP.
// Every other SITE command is answered "500 'SITE X': command not understood.", so that no
// client takes the greeting text for success. The answer is made here and sent by the
// caller with User::send_text. Host thread only; called inside SiteCommand,
// where the user object's methods are safe to call.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ondrel/server.hpp"

namespace ondrel::host {

// The permission bits of an octal mode ("644", "0755"), or none when the text is empty,
// holds anything but octal digits, or sets bits beyond 0777 (set-user-ID, set-group-ID,
// sticky), which a client may not set.
std::optional<unsigned> ParseChmodMode(std::string_view text);

// What one SITE command came to: the reply lines in the order they are sent, and what the
// event log notes ("" for nothing).
struct SiteAnswer {
  std::vector<std::string> lines;
  std::string logged;
};

// Carries out command, the text after "SITE " with its leading blanks skipped. CHMOD mode
// path changes the permission bits of what path names, as User::real_directory maps it,
// when that lies (symbolic links followed) below the user's root directory; refused on a
// read-only server. HELP names the commands carried out.
SiteAnswer CarryOutSiteCommand(const User& user, std::string_view command, bool isReadOnly);

}  // namespace ondrel::host
