// users_from_file.cpp: a server whose accounts come from a text file, each user confined to a
// directory of their own. The file holds one account a line:
//
//     NAME:PASSWORD:DIRECTORY
//
// split at the first and the last colon, so a password may hold colons and a directory may
// not. Blank lines and lines that start with '#' are skipped. DIRECTORY must exist; a
// relative one is taken from the folder of the file. The passwords stand in the file as they
// are, to keep the example short: a real deployment keeps only hashes of them, as the users
// file of ondrel-ftpd (--users) does.
//
// Usage: users_from_file USERS_FILE PORT [ADDRESS]   (PORT 0: a free one, printed)
// Exits 2 on a bad command line or users file, with the reason; 1 when the server cannot start.
#include <string.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "example_helpers.h"
#include "ondrel/server.hpp"

namespace {

namespace fs = std::filesystem;

// The server keeps at most this many characters of a name given with USER, and of a root.
constexpr std::size_t kMaxNameLength = 19;
constexpr std::size_t kMaxRootLength = 259;

struct Account {
  std::string name;
  std::string password;
  std::string directory;  // absolute and without links, so the root the server keeps is exact
};

// One line of the file as an account; nullopt with the reason when it is not one.
std::optional<Account> ParseAccount(std::string_view line, const fs::path& base,
                                    std::string* problem) {
  const std::size_t first = line.find(':');
  const std::size_t last = line.rfind(':');
  if (first == std::string_view::npos || first == last) {
    *problem = "expected NAME:PASSWORD:DIRECTORY";
    return std::nullopt;
  }
  Account account{std::string(line.substr(0, first)),
                  std::string(line.substr(first + 1, last - first - 1)), std::string()};
  if (account.name.empty() || account.name.size() > kMaxNameLength) {
    *problem = "the name must have 1 to " + std::to_string(kMaxNameLength) + " characters";
    return std::nullopt;
  }
  if (account.password.empty()) {
    *problem = "the password is empty";
    return std::nullopt;
  }
  const fs::path written(line.substr(last + 1));
  std::error_code failure;
  const fs::path directory = fs::canonical(base / written, failure);
  if (written.empty() || failure || !fs::is_directory(directory, failure)) {
    *problem = "no directory " + written.string();
    return std::nullopt;
  }
  account.directory = directory.string();
  if (account.directory.size() > kMaxRootLength) {
    *problem = "the directory is longer than " + std::to_string(kMaxRootLength) + " characters";
    return std::nullopt;
  }
  return account;
}

// Every account of the file; false with a message that names the file and the line.
bool ReadAccounts(const std::string& path, std::vector<Account>* accounts, std::string* error) {
  std::ifstream file(path);
  if (!file) {
    *error = "cannot read the users file " + path + ": " + strerror(errno);
    return false;
  }
  const fs::path base = fs::absolute(path).parent_path();
  std::string line;
  for (int number = 1; std::getline(file, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();  // a file written on Windows
    if (line.empty() || line.front() == '#') continue;
    std::string problem;
    std::optional<Account> account = ParseAccount(line, base, &problem);
    for (const Account& known : *accounts) {
      if (account && known.name == account->name) problem = "a second account " + known.name;
    }
    if (!account || !problem.empty()) {
      *error = path + ":" + std::to_string(number) + ": " + problem;
      return false;
    }
    accounts->push_back(std::move(*account));
  }
  if (file.bad() || accounts->empty()) {
    *error = path + ": " + (file.bad() ? "cannot be read to its end" : "holds no account");
    return false;
  }
  return true;
}

// The account of a login; null when the name is unknown or the password wrong. An unknown
// name costs a comparison too, so the time of the reply does not tell which names exist.
const Account* CheckLogin(const std::vector<Account>& accounts, const ondrel::User& user) {
  const std::string name = user.name();
  const Account* found = nullptr;
  for (const Account& account : accounts) {
    if (account.name == name) found = &account;
  }
  std::string given = user.password();
  const bool isRight =
      examples::EqualInConstantTime(given, found != nullptr ? found->password : "") && found;
  explicit_bzero(given.data(), given.size());
  return isRight ? found : nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::cerr << "usage: users_from_file USERS_FILE PORT [ADDRESS]\n";
    return 2;
  }
  std::vector<Account> accounts;
  std::string error;
  if (!ReadAccounts(argv[1], &accounts, &error)) {
    std::cerr << "users_from_file: " << error << '\n';
    return 2;
  }
  if (!examples::QuitOnStopSignal()) return 1;

  ondrel::Server server;
  // Each login gives the user a root of their own, and a login that cannot is refused: the
  // server's own root ("/" unless set) is never served.
  server.on_login([&accounts](ondrel::User& user, ondrel::Login& login) {
    const Account* account = CheckLogin(accounts, user);
    if (account == nullptr || user.set_root_directory(account->directory) ||
        user.root_directory() != account->directory) {
      login.refuse();
    }
  });
  const std::error_code port = server.set_port(std::atoi(argv[2]));
  const std::error_code address = server.set_listen_address(argc > 3 ? argv[3] : "");
  if (const std::error_code failed = port ? port : address ? address : server.start()) {
    std::cerr << "users_from_file: cannot listen on port " << argv[2] << ": " << failed.message()
              << '\n';
    return 1;
  }
  std::cout << "listening on port " << server.listening_port() << std::endl;
  return ondrel::run();
}
