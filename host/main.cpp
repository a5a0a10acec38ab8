// host/main.cpp: ondrel-ftpd, an FTP server made of the component. It reads its options
// and accounts, makes an ondrel::Server, configures it through its typed properties,
// answers its events with handlers (HostEvents), and pumps the message loop, waiting for
// the signal descriptor inside the loop's own wait, until SIGINT, SIGTERM or SIGHUP; then
// it stops the server and exits 0. With several workers each thread runs a server object of
// its own on the shared port (host/worker_pool.h) and the main thread only waits for the
// signal. Exit codes: 0 done, 1 cannot start, 2 bad command line.
#include <signal.h>
#include <string.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/accounts.h"
#include "host/event_log.h"
#include "host/host_events.h"
#include "host/options.h"
#include "host/served_server.h"
#include "host/server_setup.h"
#include "host/stop_signals.h"
#include "host/worker_pool.h"

namespace {

using namespace ondrel::host;

constexpr int kExitCannotStart = 1;
constexpr int kExitUsage = 2;

int Complain(const std::string& message) {
  std::fprintf(stderr, "ondrel-ftpd: %s\n", message.c_str());
  return kExitCannotStart;
}

// Passwords given with -u are blanked in the process's own arguments, so that other users
// of the machine do not read them in the process list for the life of the server.
void BlankSecrets(char** argv, const std::vector<SecretPlace>& secrets) {
  for (const SecretPlace& place : secrets) {
    char* argument = argv[place.argumentIndex + 1];
    std::memset(argument + place.offset, 'x', place.length);
  }
}

// The accounts of the command line and of the users files, with their directories made
// absolute and checked. False with a message.
bool CollectAccounts(const Options& options, AccountBook* book, std::string* error) {
  std::vector<Account> accounts;
  for (const AccountArgument& given : options.accounts) {
    Account account{given.name, HashPassword(given.password), given.directory};
    if (account.hash.empty()) {
      *error = "cannot hash the password of " + given.name;
      return false;
    }
    accounts.push_back(std::move(account));
  }
  for (const std::string& file : options.usersFiles) {
    if (!ReadUsersFile(file, &accounts, error)) return false;
  }
  for (Account& account : accounts) {
    if (!account.directory.empty()) {
      std::string problem;
      const std::optional<std::string> directory = ServedDirectory(account.directory, &problem);
      if (!directory.has_value()) {
        *error = "account " + account.name + ": " + problem;
        return false;
      }
      account.directory = *directory;
    }
    if (!book->Add(std::move(account), error)) return false;
  }
  return true;
}

int PrintVersion() {
  std::string error;
  const std::unique_ptr<ondrel::Server> server = MakeServer(&error);
  if (server == nullptr) return Complain(error);
  std::printf("ondrel-ftpd %s\n", server->version().c_str());
  return 0;
}

// The line that tells a client (or a script waiting for the start) where to connect: the
// real port, also when the options asked for port 0.
void AnnounceListening(const Options& options, int port) {
  if (options.listenAddress.has_value()) {
    std::printf("ondrel-ftpd: listening on port %d at %s\n", port, options.listenAddress->c_str());
  } else {
    std::printf("ondrel-ftpd: listening on port %d\n", port);
  }
  if (options.implicitPort.has_value()) std::printf("ondrel-ftpd: implicit TLS on port %d\n", *options.implicitPort);
  std::fflush(stdout);
}

// One server object on this thread until a stop signal.
int ServeOnThisThread(const ServeSettings& settings, StopSignals& signals) {
  std::string error;
  ServedServer served(settings);
  if (!served.Start(settings.options->port, false, &error)) return Complain(error);
  AnnounceListening(*settings.options, served.ListeningPort());
  const int stopSignal = signals.PumpUntilSignal(&error);
  served.Stop();
  if (stopSignal < 0) return Complain(error);
  return 0;
}

// Workers on threads of their own until a stop signal, or until one of them fails.
int ServeWithWorkers(const ServeSettings& settings, int workers, StopSignals& signals) {
  std::string error;
  WorkerPool pool(settings);
  if (!pool.Start(workers, &error)) return Complain(error);
  AnnounceListening(*settings.options, pool.Port());
  const int stopSignal = signals.WaitForSignal(pool.FailureDescriptor(), &error);
  if (stopSignal == 0) error = pool.Failure();
  pool.Stop();
  if (stopSignal <= 0) return Complain(error);
  return 0;
}

// Serves until a stop signal. Every object is released before the return.
int Serve(const Options& options, const std::string& root, const AccountBook& accounts,
          StopSignals& signals) {
  EventLog log(options.isQuiet ? nullptr : stdout, options.isDebug ? stderr : nullptr);
  const ServeSettings settings{
      &options, &root,
      ServerPolicy{&accounts, options.isAnonymousAllowed, options.isReadOnly, options.isDebug},
      &log};
  const int workers = options.workers.value_or(UsableCpuCount());
  if (workers == 1) return ServeOnThisThread(settings, signals);
  return ServeWithWorkers(settings, workers, signals);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  signal(SIGPIPE, SIG_IGN);  // a closed log reader must not end the server

  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  ParseOutcome parsed = ParseOptions(arguments);
  BlankSecrets(argv, parsed.secrets);
  switch (parsed.action) {
    case ParseAction::Fail:
      std::fprintf(stderr, "ondrel-ftpd: %s\n%s", parsed.error.c_str(), UsageText().c_str());
      return kExitUsage;
    case ParseAction::Help:
      std::fputs(UsageText().c_str(), stdout);
      return 0;
    case ParseAction::Version:
      return PrintVersion();
    case ParseAction::Run:
      break;
  }
  Options& options = parsed.options;

  std::string error;
  const std::optional<std::string> root =
      ServedDirectory(options.rootDirectory.empty() ? "." : options.rootDirectory, &error);
  if (!root.has_value()) return Complain(error);
  AccountBook accounts;
  const bool isCollected = CollectAccounts(options, &accounts, &error);
  for (AccountArgument& account : options.accounts) {
    explicit_bzero(account.password.data(), account.password.size());  // only hashes stay
  }
  if (!isCollected) return Complain(error);
  if (accounts.IsEmpty() && !options.isAnonymousAllowed) {
    std::fprintf(stderr, "ondrel-ftpd: no accounts and no --anonymous: every login is refused\n");
  }
  if (options.resolvesLinks && !options.virtualFolders.empty()) {
    std::fprintf(stderr, "ondrel-ftpd: with --resolve-links the virtual folders take no part\n");
  }

  StopSignals signals;
  if (!signals.Open(&error)) return Complain(error);
  return Serve(options, *root, accounts, signals);
}
