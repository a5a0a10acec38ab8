// fs/listing_writer.h: the steps every listing sent over a data connection shares (LIST,
// NLST, MLSD): the argument's path through the mapping, each entry's line offered to the
// host as DirItem with the count of entries still to come and written into the listing
// file, and the finished file handed to the data connection. What a line says is the
// command's own. Host thread only; every step that can reach the host says so.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "fs/listing_entries.h"
#include "fs/listing_file.h"
#include "platform/winfs/file_system.h"
#include "protocol/ftp_connection.h"
#include "protocol/handler_result.h"
#include "protocol/reply_buffer.h"

namespace ondrel::fs {

// What the client reads when no listing can be made: "550 /bin/ls: No such file or directory."
constexpr std::string_view kListingProgram = "/bin/ls";

// The local path of a listing's argument (none: the current directory) through
// ComposeLocalPath and ResolveShellLinks; none when the mapping refuses it.
std::optional<std::string> LinkResolvedPath(protocol::CFtpConnection& connection,
                                            std::optional<std::string_view> argument);

// The local path a listing acts on: LinkResolvedPath, then through the virtual folders
// (ResolvedCopy); none when the mapping refuses it.
std::optional<std::string> ListingPath(protocol::CFtpConnection& connection,
                                       std::optional<std::string_view> argument);

// Offers one entry's line to the host, when one listens, and writes what it leaves: an
// emptied line leaves the entry out, any other text is cut to the limit of a listing
// line. False when the connection ended inside the event.
[[nodiscard]] bool OfferAndWrite(protocol::CFtpConnection& connection, ListingFile& file,
                                 std::string line, std::int64_t filesLeft);

// The line of one found entry as it shows; none leaves the entry out, unheard and uncounted.
using EntryLineOf =
    std::function<std::optional<std::string>(const winfs::FindData& found, const ShownEntry& shown)>;

// Writes a line for every entry matching pattern but "." and "..", each offered through
// OfferAndWrite. When the host hears the lines, the first entry hears the number of
// entries less one and the last 0; an entry left out (a broken link, or none from
// lineOf) counts neither way. False when the connection ended.
[[nodiscard]] bool WriteEntries(protocol::CFtpConnection& connection, ListingFile& file,
                                const std::string& pattern, const EntryLineOf& lineOf);

// Gives the finished file to the data connection as a text transfer: Done with an empty
// reply once attached (the data connection then removes the file), NoDataConnection
// without a usable one (the state put back, the file still the caller's), NoSuchFile
// naming kListingProgram when the file could not be written in full, Gone when the host
// ended the connection at the 150.
[[nodiscard]] protocol::HandlerResult HandOverListing(protocol::CFtpConnection& connection,
                                                      ListingFile& file,
                                                      protocol::ReplyBuffer& reply);

}  // namespace ondrel::fs
