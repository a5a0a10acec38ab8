// host/accounts.h: the accounts ondrel-ftpd accepts and the check of a login against
// them. Passwords are kept only as crypt(3) hashes: those given on the command line are
// hashed at start with a fresh salt. A check compares the name with every account and
// hashes the password exactly once, against the first account's hash when no name
// matches, so a wrong name costs the time of a wrong password. Host thread only (the
// book is read-only once built).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel::host {

inline constexpr std::size_t kLongestAccountName = 19;  // the server keeps 19 bytes of USER

struct Account {
  std::string name;
  std::string hash;       // crypt(3) hash of the password
  std::string directory;  // empty: the server's root; else replaces it for this user
};

// Why name cannot be an account's name (empty, longer than the server keeps, a control
// character), or nothing when it can.
std::optional<std::string> AccountNameProblem(std::string_view name);

// A SHA-512 crypt(3) hash of password with a random salt and 1000 rounds, the method's
// least ("$6$rounds=1000$..."); empty when the system cannot make one.
std::string HashPassword(std::string_view password);

// True when hash is a complete crypt(3) hash of a method this system knows.
bool IsUsableHash(std::string_view hash);

// Equal contents, compared in time that depends on the lengths only.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

// Reads the lines of a users file: NAME:HASH[:DIR], split at the first two colons; blank
// lines and lines whose first non-blank character is '#' are skipped, blanks around a line
// are dropped. On a bad line: false and "line N: reason" in *error (no hash is quoted).
bool ParseUsersText(std::string_view text, std::vector<Account>* accounts, std::string* error);
// The same for a file; an unreadable file is an error that names the system's reason.
bool ReadUsersFile(const std::string& path, std::vector<Account>* accounts, std::string* error);

class AccountBook {
 public:
  AccountBook();

  // Adds an account; a name already present is refused with a message.
  bool Add(Account account, std::string* error);
  bool IsEmpty() const { return accounts_.empty(); }
  std::vector<Account>& Accounts() { return accounts_; }
  const std::vector<Account>& Accounts() const { return accounts_; }

  struct CheckResult {
    const Account* account = nullptr;  // the account when name and password match
    bool isKnownName = false;          // some account has the name
  };
  CheckResult Check(std::string_view name, std::string_view password) const;

 private:
  std::vector<Account> accounts_;
  std::string dummyHash_;  // hashed against when no name matches and there is no account
};

}  // namespace ondrel::host
