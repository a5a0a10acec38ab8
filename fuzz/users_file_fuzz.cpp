// fuzz/users_file_fuzz.cpp: the text of a users file. A file that parses gives only
// accounts with usable names and hashes; one that does not names its bad line, and its
// error never quotes the hash of that line.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "host/accounts.h"

namespace {

using namespace ondrel;
using fuzz::Require;

// The cost of a hash is the administrator's choice, and a costly one (a high bcrypt cost,
// rounds=, yescrypt or scrypt settings) takes seconds to check by design. The harness
// keeps to the methods of fixed cost so that such a hash is not taken for a hang.
bool HasCostSetting(std::string_view text) {
  for (const std::string_view costly : {"rounds=", "$2", "$y$", "$gy$", "$7$", "$sha1$", "$md5"}) {
    if (text.find(costly) != std::string_view::npos) return true;
  }
  return false;
}

// text with the hash field of line number lineNumber (from 1) made an unusable hash of
// the same length ('!' bytes), or text unchanged when that line has no hash field.
std::string WithHashBlanked(std::string_view text, std::size_t lineNumber) {
  std::string blanked(text);
  std::size_t lineStart = 0;
  for (std::size_t line = 1; line < lineNumber && lineStart != std::string::npos; ++line) {
    lineStart = blanked.find('\n', lineStart);
    if (lineStart != std::string::npos) ++lineStart;
  }
  if (lineStart == std::string::npos) return blanked;
  const std::size_t lineEnd = std::min(blanked.find('\n', lineStart), blanked.size());
  const std::size_t first = blanked.find(':', lineStart);
  if (first == std::string::npos || first >= lineEnd) return blanked;
  const std::size_t second = std::min(blanked.find(':', first + 1), lineEnd);
  for (std::size_t i = first + 1; i < second; ++i) blanked[i] = '!';
  return blanked;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::TextOf(data, size);
  if (HasCostSetting(text) || size > 4096) return 0;
  std::vector<host::Account> accounts;
  std::string error;
  if (host::ParseUsersText(text, &accounts, &error)) {
    Require(error.empty(), "a parsed file leaves no error");
    for (const host::Account& account : accounts) {
      Require(!host::AccountNameProblem(account.name).has_value(), "account names are usable");
      Require(host::IsUsableHash(account.hash), "account hashes are usable");
    }
    return 0;
  }
  Require(error.starts_with("line "), "an error names its line");
  const std::size_t lineNumber = std::stoul(error.substr(5));
  Require(lineNumber >= 1, "lines are counted from 1");
  // The error is the same whatever the bad line's hash was, so it cannot quote it.
  std::vector<host::Account> blankedAccounts;
  std::string blankedError;
  Require(!host::ParseUsersText(WithHashBlanked(text, lineNumber), &blankedAccounts, &blankedError),
          "a file with an unusable hash on its bad line still fails");
  Require(blankedError == error, "an error never quotes a hash");
  return 0;
}
