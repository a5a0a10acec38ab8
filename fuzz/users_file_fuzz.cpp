// fuzz/users_file_fuzz.cpp: the text of a users file. A file that parses gives only
// accounts with usable names and hashes; one that does not names its bad line, and its
// error never quotes the hash of that line.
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

// The hash field of line number lineNumber (from 1), as the parser cuts it.
std::string_view HashOfLine(std::string_view text, std::size_t lineNumber) {
  const std::vector<std::string_view> lines = fuzz::SplitFields(text, '\n', lineNumber + 1);
  const std::string_view line = fuzz::FieldOr(lines, lineNumber - 1);
  const std::size_t first = line.find(':');
  if (first == std::string_view::npos) return {};
  const std::size_t second = line.find(':', first + 1);
  return line.substr(first + 1, second == std::string_view::npos ? std::string_view::npos
                                                                 : second - first - 1);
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
  const std::string_view hash = HashOfLine(text, lineNumber);
  const std::string_view blank = " \t\r";
  std::string_view trimmed = hash;
  trimmed.remove_suffix(trimmed.size() - (trimmed.find_last_not_of(blank) + 1));
  if (trimmed.size() >= 8) {
    const std::string_view name = fuzz::FieldOr(fuzz::SplitFields(fuzz::FieldOr(
        fuzz::SplitFields(text, '\n', lineNumber + 1), lineNumber - 1), ':', 2), 0);
    Require(error.find(trimmed) == std::string::npos || name.find(trimmed) != std::string_view::npos,
            "an error never quotes a hash");
  }
  return 0;
}
