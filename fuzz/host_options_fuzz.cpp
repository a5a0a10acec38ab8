// fuzz/host_options_fuzz.cpp: the command line of ondrel-ftpd, as arguments separated by
// zero bytes in the input. Whatever the arguments, every password is found where the
// outcome says (so the program can blank it), no error text repeats one, and a run's
// options hold only values of the checked forms.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "host/accounts.h"
#include "host/options.h"

namespace {

using namespace ondrel;
using fuzz::Require;

constexpr std::size_t kMostArguments = 64;
// The arguments with the secret's bytes changed: 'x' for every byte, 'y' where it was
// an 'x'. The password keeps its length and stays free of colons.
std::vector<std::string> WithSecretChanged(const std::vector<std::string_view>& arguments,
                                           const host::SecretPlace& secret) {
  std::vector<std::string> changed(arguments.begin(), arguments.end());
  std::string& argument = changed[secret.argumentIndex];
  for (std::size_t i = secret.offset; i < secret.offset + secret.length; ++i) {
    argument[i] = argument[i] == 'x' ? 'y' : 'x';
  }
  return changed;
}

void CheckRunOptions(const host::ParseOutcome& outcome,
                     const std::vector<std::string_view>& arguments) {
  const host::Options& options = outcome.options;
  Require(options.port >= 0 && options.port <= host::kLargestPort, "the port is in range");
  Require(!options.listenAddress ||
              (!options.listenAddress->empty() &&
               options.listenAddress->find_first_not_of("0123456789abcdefABCDEF.:") == std::string::npos),
          "a listen address holds only the characters of an address literal");
  Require(!options.passivePorts ||
              (options.passivePorts->lowest >= 1 &&
               options.passivePorts->lowest <= options.passivePorts->highest &&
               options.passivePorts->highest <= host::kLargestPassivePort),
          "a passive range is in order and in range");
  Require(!options.timeOutSeconds ||
              (*options.timeOutSeconds >= 0 && *options.timeOutSeconds <= host::kLargestTimeOut),
          "the time-out is in range");
  Require(options.accounts.size() == outcome.secrets.size(), "every account has its secret");
  for (std::size_t i = 0; i < options.accounts.size(); ++i) {
    const host::AccountArgument& account = options.accounts[i];
    const host::SecretPlace& secret = outcome.secrets[i];
    Require(!host::AccountNameProblem(account.name).has_value(), "account names are usable");
    Require(!account.password.empty(), "passwords are not empty");
    Require(
        arguments[secret.argumentIndex].substr(secret.offset, secret.length) == account.password,
        "the secret place holds the account's password");
  }
  for (const host::ReplyArgument& reply : options.replies) {
    Require(reply.index >= 0 && reply.index <= host::kLargestReplyIndex,
            "reply numbers are in range");
    Require(reply.text.find("\\n") == std::string::npos, "reply texts have their \\n expanded");
  }
  for (const host::VirtualFolderArgument& folder : options.virtualFolders) {
    Require(!folder.name.empty() && !folder.destinationPath.empty(),
            "folders have name and destination");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string_view> arguments;
  if (size > 0) arguments = fuzz::SplitFields(fuzz::TextOf(data, size), '\0', kMostArguments);
  const host::ParseOutcome outcome = host::ParseOptions(arguments);

  for (const host::SecretPlace& secret : outcome.secrets) {
    Require(secret.argumentIndex < arguments.size(), "a secret names an argument");
    const std::string_view argument = arguments[secret.argumentIndex];
    Require(secret.offset <= argument.size() && argument.size() - secret.offset >= secret.length,
            "a secret lies inside its argument");
    if (outcome.action != host::ParseAction::Fail) continue;
    // The error is the same whatever the password was, so it cannot repeat it.
    const std::vector<std::string> changed = WithSecretChanged(arguments, secret);
    const host::ParseOutcome again =
        host::ParseOptions(std::vector<std::string_view>(changed.begin(), changed.end()));
    Require(again.action == outcome.action && again.error == outcome.error,
            "no error text repeats a password");
  }
  if (outcome.action == host::ParseAction::Fail) {
    Require(!outcome.error.empty(), "a failure says why");
    // An error may quote an argument as it stands, newlines and all.
    bool hasNewline = false;
    for (const std::string_view argument : arguments) {
      hasNewline = hasNewline || argument.find('\n') != std::string_view::npos;
    }
    Require(outcome.error.find('\n') == std::string::npos || hasNewline, "a failure is one line");
  }
  if (outcome.action == host::ParseAction::Run) CheckRunOptions(outcome, arguments);
  return 0;
}
