// host/accounts.cpp: account names, crypt(3) hashing and the users file.
#include "host/accounts.h"

#include <crypt.h>
#include <string.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <sstream>

namespace ondrel::host {
namespace {

constexpr char kHashPrefix[] = "$6$";  // SHA-512 crypt
// The method's least cost: these hashes live in memory only, never in a file an attacker
// could take away, so the rounds buy little while every login pays for them.
constexpr unsigned long kHashRounds = 1000;

// Scratch space of crypt_rn, one per thread (32 KiB, so not made per login): zeroed before
// its first use, as crypt_rn requires, and wiped after every use because it held the
// password, which leaves it zeroed for the next.
struct CryptScratch {
  CryptScratch() : data(ThreadScratch()) {}
  ~CryptScratch() { explicit_bzero(data, sizeof(crypt_data)); }
  static crypt_data* ThreadScratch() {
    thread_local const std::unique_ptr<crypt_data> scratch = std::make_unique<crypt_data>();
    return scratch.get();
  }
  crypt_data* data;
};

// crypt(3) of password with setting; empty when the method refuses it.
std::string Crypt(const std::string& password, const std::string& setting) {
  CryptScratch scratch;
  const char* hashed = crypt_rn(password.c_str(), setting.c_str(), scratch.data, sizeof(crypt_data));
  return hashed != nullptr ? std::string(hashed) : std::string();
}

// A string whose bytes are wiped when it goes.
struct SecretText {
  explicit SecretText(std::string_view text) : value(text) {}
  ~SecretText() { explicit_bzero(value.data(), value.size()); }
  std::string value;
};

std::string_view TrimBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

}  // namespace

std::optional<std::string> AccountNameProblem(std::string_view name) {
  if (name.empty()) return "the name is empty";
  if (name.size() > kLongestAccountName) {
    return "the name '" + std::string(name) + "' is longer than 19 bytes";
  }
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      return "the name holds a control character";
    }
  }
  return std::nullopt;
}

std::string HashPassword(std::string_view password) {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn(kHashPrefix, kHashRounds, nullptr, 0, setting, sizeof setting) == nullptr) {
    return std::string();
  }
  const SecretText secret(password);
  return Crypt(secret.value, setting);
}

bool IsUsableHash(std::string_view hash) {
  if (hash.empty() || hash.front() == '*' || hash.front() == '!') return false;
  const std::string stored(hash);
  if (crypt_checksalt(stored.c_str()) != CRYPT_SALT_OK &&
      crypt_checksalt(stored.c_str()) != CRYPT_SALT_METHOD_LEGACY) {
    return false;
  }
  // A bare setting without its hash part gives a longer result than itself.
  return Crypt("probe", stored).size() == stored.size();
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  const std::size_t length = a.size() > b.size() ? a.size() : b.size();
  volatile unsigned char difference = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char left = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char right = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    difference = difference | (left ^ right);
  }
  return difference == 0;
}

bool ParseUsersText(std::string_view text, std::vector<Account>* accounts, std::string* error) {
  std::size_t lineNumber = 0;
  while (!text.empty()) {
    ++lineNumber;
    const std::size_t end = text.find('\n');
    const std::string_view line = TrimBlanks(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;

    const std::string where = "line " + std::to_string(lineNumber) + ": ";
    const std::size_t first = line.find(':');
    if (first == std::string_view::npos) {
      *error = where + "expected NAME:HASH[:DIR]";
      return false;
    }
    const std::size_t second = line.find(':', first + 1);
    Account account;
    account.name = line.substr(0, first);
    account.hash = line.substr(
        first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1);
    if (second != std::string_view::npos) account.directory = line.substr(second + 1);
    if (const std::optional<std::string> problem = AccountNameProblem(account.name)) {
      *error = where + *problem;
      return false;
    }
    if (!IsUsableHash(account.hash)) {
      *error = where + "the hash of '" + account.name +
               "' is not a crypt(3) hash this system knows (make one with openssl passwd -6)";
      return false;
    }
    accounts->push_back(std::move(account));
  }
  return true;
}

bool ReadUsersFile(const std::string& path, std::vector<Account>* accounts, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = "cannot read users file " + path + ": " + strerror(errno);
    return false;
  }
  std::ostringstream content;
  content << file.rdbuf();
  if (file.bad()) {
    *error = "cannot read users file " + path + ": " + strerror(errno);
    return false;
  }
  std::string lineError;
  if (!ParseUsersText(content.str(), accounts, &lineError)) {
    *error = path + ", " + lineError;
    return false;
  }
  return true;
}

AccountBook::AccountBook() : dummyHash_(HashPassword("no account has this password")) {}

bool AccountBook::Add(Account account, std::string* error) {
  for (const Account& known : accounts_) {
    if (known.name == account.name) {
      *error = "the account '" + account.name + "' is given twice";
      return false;
    }
  }
  accounts_.push_back(std::move(account));
  return true;
}

AccountBook::CheckResult AccountBook::Check(std::string_view name,
                                            std::string_view password) const {
  const Account* match = nullptr;
  for (const Account& account : accounts_) {
    if (ConstantTimeEqual(account.name, name)) match = &account;
  }
  // An unknown name is checked against a known account's hash, so that it costs what a
  // known name costs and the time of a reply does not tell which names exist.
  const std::string& hash = match != nullptr     ? match->hash
                            : accounts_.empty() ? dummyHash_
                                                : accounts_.front().hash;
  const SecretText secret(password);
  const std::string candidate = Crypt(secret.value, hash);
  // crypt stops at a NUL byte, so such a password would be checked by its start only.
  const bool isPasswordWhole = password.find('\0') == std::string_view::npos;
  const bool isMatch = ConstantTimeEqual(candidate, hash) && !candidate.empty();
  return {match != nullptr && isPasswordWhole && isMatch ? match : nullptr, match != nullptr};
}

}  // namespace ondrel::host
