// bench/soak/soak_main.cpp: bench-soak, N clients for a bounded time against an
// ondrel-ftpd that this program starts in a private network namespace on 127.0.0.1,
// with a scratch root, test files, an account that may upload and an idle time-out. It
// prints the seed first, samples the server's descriptors and memory and the greeting
// latency of fresh clients through the run, and reports at the end; it exits 1 on any
// failure, on descriptors that do not come back to their start, or on a bad server exit.
// Usage: bench-soak [--clients N] [--seconds S] [--seed X] [--server PATH] [--port P]
//        [--idle-timeout S] [--reply-timeout-ms MS] [--probe-ms MS] [--sample-ms MS]
//        [--settle-seconds S] [--skip ACTION,...] [--only ACTION,...]
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <thread>

#include "bench/soak/client_session.h"
#include "bench/soak/server_watch.h"

namespace {

namespace soak = ondrel::bench::soak;
using soak::Clock;

// These defaults are the run a bare command line gets, except that main draws the seed and derives
// the server path when they are not given. ParseArguments checks the ranges once, and the code
// that reads these numbers afterwards does not check them again.
struct Settings {
  int clients = 64;
  int seconds = 60;
  std::uint64_t seed = 0;
  // Kept apart from the value because 0 is a seed that a user may ask for.
  bool hasSeed = false;
  std::filesystem::path server;
  int port = 2121;
  int idleTimeOutSeconds = 30;
  int replyTimeoutMs = 10'000;
  int probeMs = 100;
  int sampleMs = 250;
  int settleSeconds = 10;
  std::set<std::string> skipped;
};

// Global because a signal handler takes no context of its own. Run hands its address to the
// clients through the world, and PrintReport reads it to mark a run that was cut short.
std::atomic<bool> isStopping{false};

// Does a single atomic store and no more: locking, allocating or printing in a signal handler
// could deadlock with the thread it interrupted.
void AskToStop(int) { isStopping.store(true); }

// Scatters a number over 64 bits. Adding a constant, xoring with a right shift and multiplying by
// an odd constant can each be undone modulo 2^64, so different inputs give different outputs.
// Changing a constant changes the files, the password and the client seeds that a given seed leads
// to.
std::uint64_t Mix(std::uint64_t value) {
  value += 0x9E3779B97F4A7C15ull;
  value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
  value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
  return value ^ (value >> 31);
}

// Accepts a whole decimal number between low and high, both included, and writes *value only on
// success. "12x" fails because end stops at the x, and "" fails because end stays at text. errno
// is cleared first since strtoll sets it on overflow but does not reset it.
bool ReadNumber(const char* text, long long low, long long high, long long* value) {
  char* end = nullptr;
  errno = 0;
  const long long read = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || read < low || read > high) return false;
  *value = read;
  return true;
}

// False with a message on a bad command line.
bool ParseArguments(int argc, char** argv, Settings* settings, std::string* error) {
  // Ties an option to the int it fills and to its inclusive bounds. The bounds must fit an int,
  // because the parsed long long is cast to one without another check.
  struct NumberOption {
    const char* name;
    int* target;
    long long low;
    long long high;
  };
  const NumberOption numbers[] = {
      {"--clients", &settings->clients, 1, 1000},
      {"--seconds", &settings->seconds, 1, 24 * 3600},
      {"--port", &settings->port, 1024, 65535},
      {"--idle-timeout", &settings->idleTimeOutSeconds, 0, 32767},
      {"--reply-timeout-ms", &settings->replyTimeoutMs, 100, 600'000},
      {"--probe-ms", &settings->probeMs, 10, 60'000},
      {"--sample-ms", &settings->sampleMs, 10, 60'000},
      {"--settle-seconds", &settings->settleSeconds, 0, 3600},
  };
  // Names are checked against the list the client session itself gives, so a misspelt action is an
  // error instead of a filter that silently matches nothing.
  const std::vector<std::string> actions = soak::ClientSession::ActionNames();
  std::set<std::string> only;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    // Each option takes a value, so a last argument without one is an error. A trailing --help
    // lands here too and leaves the message empty, which makes main print the usage text.
    if (i + 1 >= argc) {
      *error = name == "--help" ? "" : "option " + name + " needs a value";
      return false;
    }
    const char* value = argv[++i];
    long long number = 0;
    const auto numeric =
        std::find_if(std::begin(numbers), std::end(numbers),
                     [&](const NumberOption& option) { return name == option.name; });
    if (numeric != std::end(numbers)) {
      if (!ReadNumber(value, numeric->low, numeric->high, &number)) {
        *error = "bad value for " + name;
        return false;
      }
      *numeric->target = static_cast<int>(number);
    } else if (name == "--seed") {
      // Base 0 lets the prefix choose the base: "0x10" is 16, "010" is 8 and "10" is 10. The seed
      // counts as given only if the whole text was consumed.
      char* end = nullptr;
      settings->seed = std::strtoull(value, &end, 0);
      settings->hasSeed = end != value && *end == '\0';
      if (!settings->hasSeed) *error = "bad seed";
      if (!settings->hasSeed) return false;
    } else if (name == "--server") {
      settings->server = value;
    } else if (name == "--skip" || name == "--only") {
      // Repeated options add to the same set, so "--skip a --skip b" equals "--skip a,b" for known
      // actions a and b.
      std::stringstream list(value);
      for (std::string action; std::getline(list, action, ',');) {
        if (std::find(actions.begin(), actions.end(), action) == actions.end()) {
          *error = "unknown action '" + action + "'";
          return false;
        }
        (name == "--skip" ? settings->skipped : only).insert(action);
      }
    } else {
      *error = "unknown option " + name;
      return false;
    }
  }
  // --only ACTION,... skips every other action, to narrow a failure down.
  for (const std::string& action : only.empty() ? std::vector<std::string>() : actions) {
    // This adds to what --skip collected, so an action named by both options is skipped.
    if (only.count(action) == 0) settings->skipped.insert(action);
  }
  return true;
}

// The files the clients download; the first is text, the last the one that aborts cut.
std::vector<soak::TestFile> MakeTestFiles(std::uint64_t seed, std::size_t* bigIndex) {
  // One generator feeds the files in the order of the list below, which braces evaluate from left
  // to right. The same seed therefore gives the same bytes, but inserting or resizing a random
  // file changes the content of those after it.
  std::mt19937_64 random(Mix(seed));
  const auto bytes = [&](std::size_t count) {
    std::string content(count, '\0');
    for (char& c : content) c = static_cast<char>(random());
    return content;
  };
  std::string text;
  for (int line = 0; text.size() < 5000; ++line) {
    text += "line " + std::to_string(line) + "\twith a tab" + std::string(line % 50, '.') + "\n";
  }
  // The sizes cover nothing at all, a single byte, an exact 4096, 65539 (three past 64 KiB), 17
  // past 1 MiB, and whole 8 and 16 MiB. Keep the big file last, as bigIndex is taken from the end.
  std::vector<soak::TestFile> files = {
      {"text.txt", text},         {"empty.bin", ""},
      {"one.bin", bytes(1)},      {"k4.bin", bytes(4096)},
      {"k64.bin", bytes(65539)},  {"m1.bin", bytes((1 << 20) + 17)},
      {"m8.bin", bytes(8 << 20)}, {"big.bin", bytes(16 << 20)},
  };
  *bigIndex = files.size() - 1;
  return files;
}

// Lifts the soft limit to the hard one, which needs no privilege. It must run before the server is
// forked, since the child inherits the limit, and before the clients open their sockets. A failure
// is ignored and the run goes on with the old limit.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  limit.rlim_cur = limit.rlim_max;
  (void)setrlimit(RLIMIT_NOFILE, &limit);
}

// Waits (bounded) until the descriptor count holds still for a few samples.
long SteadyDescriptors(soak::ServerProcess& server) {
  // The connection that proved the server ready may still be closing on its side when this is
  // called; a baseline read too early would count it and make the end look unequal.
  long last = server.OpenDescriptors();
  int still = 0;
  // Three matches in a row mean four equal readings. A change resets the count, and after 40
  // rounds, about 4 s of sleep, the latest reading is taken even if it still moves.
  for (int round = 0; round < 40 && still < 3; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const long now = server.OpenDescriptors();
    still = now == last ? still + 1 : 0;
    last = now;
  }
  return last;
}

// Counts the direct entries and does not descend. The error_code forms keep a failure from
// throwing: a directory that cannot be opened counts as 0, and an error midway ends the count
// there.
std::size_t CountEntries(const std::filesystem::path& directory) {
  std::error_code failure;
  std::size_t count = 0;
  for (std::filesystem::directory_iterator entry(directory, failure), end; !failure && entry != end;
       entry.increment(failure)) {
    ++count;
  }
  return count;
}

// Growth between two samples taken under load, the first after a warm-up (a fifth of
// the samples), so the buffers of the clients at work count at both ends.
std::string DescribeLoadGrowth(const std::vector<soak::ResourceSample>& samples) {
  if (samples.size() < 10) return "too few samples";
  // With 200 samples this is index 40; with the minimum of 10 it is index 2, so first and last are
  // different samples.
  const soak::ResourceSample& first = samples[samples.size() / 5];
  const soak::ResourceSample& last = samples.back();
  // Guards the division below: without new sessions the difference would be zero, or wrap around
  // if the counter type is unsigned. A negative memory figure marks a reading that failed.
  if (last.sessions <= first.sessions || first.residentKib < 0 || last.residentKib < 0)
    return "no sessions between samples";
  // For example, 40000 KiB growing to 40500 KiB over 50000 sessions gives +100.0 KiB per 10k
  // sessions.
  const double per10k = static_cast<double>(last.residentKib - first.residentKib) * 10000.0 /
                        static_cast<double>(last.sessions - first.sessions);
  char text[200];
  std::snprintf(text, sizeof text,
                "%ld KiB at %.0f s, %ld KiB at %.0f s: %+.1f KiB per 10k sessions (%llu sessions)",
                first.residentKib, first.seconds, last.residentKib, last.seconds, per10k,
                static_cast<unsigned long long>(last.sessions - first.sessions));
  return text;
}

// Decodes a raw waitpid status, which is not an exit code by itself: the macros must first tell a
// normal exit from a death by signal.
std::string DescribeExit(std::optional<int> status) {
  if (!status) return "not started";
  if (WIFEXITED(*status)) return "exit " + std::to_string(WEXITSTATUS(*status));
  if (WIFSIGNALED(*status))
    return std::string("killed by signal ") + std::to_string(WTERMSIG(*status));
  return "status " + std::to_string(*status);
}

// What the run measured around its clients, for the report.
struct Outcome {
  // Run fills these in as the run proceeds. The -1 defaults match what ServerProcess returns for a
  // reading it could not take, so they do not pass for a real zero.
  double elapsedSeconds = 0;
  long descriptorsAtStart = -1;
  long descriptorsAtEnd = -1;
  double settleSeconds = 0;
  long residentAtStart = -1;
  long residentAtEnd = -1;
  double cpuSeconds = -1;
  std::size_t leftovers = 0;
  std::optional<int> exitStatus;
};

// Runs the clients, one thread each, until the deadline; the seconds they took.
double RunClients(const soak::SoakWorld& world, const Settings& settings) {
  const Clock::time_point start = Clock::now();
  // One deadline is fixed before the first thread starts, so clients created later do not run
  // longer than the early ones.
  const Clock::time_point deadline = start + std::chrono::seconds(settings.seconds);
  std::vector<std::thread> clients;
  for (int index = 0; index < settings.clients; ++index) {
    // The index is copied because the loop changes it while threads start. The world and settings
    // are shared by reference, which holds because every thread is joined before this function
    // returns.
    clients.emplace_back([&world, &settings, index, deadline] {
      // The inner Mix separates neighbouring indexes before the xor with the run's seed, and the
      // outer one scatters the result. Since Mix keeps different inputs different, no two clients
      // of a run share a seed.
      soak::ClientSession session(world, index,
                                  Mix(settings.seed ^ Mix(static_cast<std::uint64_t>(index) + 1)));
      session.RunUntil(deadline);
    });
  }
  for (std::thread& client : clients) client.join();
  // Measured after the joins, so the time a client needs to finish past the deadline counts in the
  // sessions-per-second figure.
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// After the clients: the server must give back every descriptor they cost it, within the
// settle time (shorter than the idle time-out, so nothing is left for the time-out to end).
void SettleDescriptors(soak::ServerProcess& server, int seconds, Outcome* outcome) {
  const Clock::time_point start = Clock::now();
  const Clock::time_point end = start + std::chrono::seconds(seconds);
  // Read once before the loop, so a settle time of 0 still yields a real comparison.
  outcome->descriptorsAtEnd = server.OpenDescriptors();
  // Waits for equality, not merely for a count at or below the start. A server that has exited
  // ends the wait early, since its count can no longer recover.
  while (outcome->descriptorsAtEnd != outcome->descriptorsAtStart && Clock::now() < end &&
         server.IsRunning()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    outcome->descriptorsAtEnd = server.OpenDescriptors();
  }
  outcome->settleSeconds = std::chrono::duration<double>(Clock::now() - start).count();
}

unsigned long long Read(const std::atomic<std::uint64_t>& counter) { return counter.load(); }

// Prints the report; true when the run passed.
bool PrintReport(const Outcome& outcome, const soak::Counters& counters, soak::FailureLog& failures,
                 const soak::LatencyLog& greetings, const soak::ResourceWatch& watch) {
  // The peaks begin at the start figures, so they are meaningful even when the watch took no
  // sample.
  long peakDescriptors = outcome.descriptorsAtStart;
  long peakResident = outcome.residentAtStart;
  for (const soak::ResourceSample& sample : watch.samples()) {
    peakDescriptors = std::max(peakDescriptors, sample.descriptors);
    peakResident = std::max(peakResident, sample.residentKib);
  }
  const std::uint64_t sessions = counters.sessions.load();
  std::printf("sessions: %llu in %.1f s (%.0f per second)%s\n", Read(counters.sessions),
              outcome.elapsedSeconds, sessions / outcome.elapsedSeconds,
              isStopping.load() ? ", stopped early by a signal" : "");
  std::printf("transfers checked byte for byte: %llu (%.1f MiB); listings checked: %llu\n",
              Read(counters.transfers), counters.bytesChecked.load() / 1048576.0,
              Read(counters.listings));
  std::printf(
      "aborts answered: %llu; connections cut: %llu; garbage lines: %llu; "
      "450 busy refusals: %llu\n",
      Read(counters.aborts), Read(counters.cutOff), Read(counters.garbageLines),
      Read(counters.refusedBusy));
  // The logged latencies are divided by 1000 to print milliseconds; a quantile of 1.0 serves as
  // the maximum.
  std::printf(
      "greeting latency of a fresh client: p50 %.2f ms, p99 %.2f ms, max %.2f ms "
      "(%zu probes)\n",
      greetings.Quantile(0.5) / 1000, greetings.Quantile(0.99) / 1000,
      greetings.Quantile(1.0) / 1000, greetings.Count());
  const bool isDescriptorsEqual = outcome.descriptorsAtEnd == outcome.descriptorsAtStart;
  std::printf(
      "server descriptors: %ld at start, peak %ld, %ld at end (%.1f s after the "
      "clients) %s\n",
      outcome.descriptorsAtStart, peakDescriptors, outcome.descriptorsAtEnd, outcome.settleSeconds,
      isDescriptorsEqual ? "equal" : "NOT EQUAL");
  // Compares the idle server before and after the clients, whereas the line after it compares two
  // samples under load. Growing from 20000 to 21000 KiB over 25000 sessions gives +400.0; a run
  // without sessions reports 0 instead of dividing by zero.
  const double growthPer10k =
      sessions == 0 ? 0 : (outcome.residentAtEnd - outcome.residentAtStart) * 10000.0 / sessions;
  std::printf(
      "server resident memory: %ld KiB at start, peak %ld KiB, %ld KiB at end: "
      "%+.1f KiB per 10k sessions\n",
      outcome.residentAtStart, peakResident, outcome.residentAtEnd, growthPer10k);
  std::printf("server resident memory under load: %s\n",
              DescribeLoadGrowth(watch.samples()).c_str());
  std::printf("server CPU: %.1f s; files left in its TMPDIR: %zu; %s on SIGTERM\n",
              outcome.cpuSeconds, outcome.leftovers, DescribeExit(outcome.exitStatus).c_str());
  // Must come before the failures are counted and printed, so that a server death shows in the
  // report and fails the run.
  if (watch.hasServerDied()) failures.Add("server", "the server exited during the soak");
  std::printf("failures: %zu\n%s", failures.Count(), failures.Describe().c_str());
  std::fflush(stdout);
  // An empty status, a death by signal and a nonzero exit code all fail here. WEXITSTATUS means
  // something only after WIFEXITED holds, hence the order.
  const bool hasCleanExit =
      outcome.exitStatus && WIFEXITED(*outcome.exitStatus) && WEXITSTATUS(*outcome.exitStatus) == 0;
  return failures.Count() == 0 && isDescriptorsEqual && hasCleanExit && outcome.leftovers == 0;
}

// Used for failures before the clients start; they share exit code 1 with a failed run, while main
// keeps 2 for a bad command line.
int Complain(const std::string& error) {
  std::fprintf(stderr, "bench-soak: %s\n", error.c_str());
  return 1;
}

int Run(const Settings& settings) {
  std::string error;
  // Comes before the fork of the server and before any thread starts, because both inherit the
  // namespace from the thread that creates them.
  if (!soak::EnterPrivateNetwork(&error)) return Complain(error);
  soak::SoakWorld world;
  world.files = MakeTestFiles(settings.seed, &world.bigFileIndex);
  // Declared before the server, so it is destroyed after it, on the early returns as well.
  soak::ScratchTree tree;
  if (!tree.Make(world.files, &error)) return Complain(error);
  // The password is derived from the seed, so a repeated seed also repeats the login.
  const soak::ServerSettings serverSettings{
      settings.server, static_cast<std::uint16_t>(settings.port), "soak",
      "soak-" + std::to_string(Mix(settings.seed) % 1000000), settings.idleTimeOutSeconds};
  soak::ServerProcess server;
  if (!server.Start(serverSettings, tree, &error)) return Complain(error);
  Outcome outcome;
  outcome.descriptorsAtStart = SteadyDescriptors(server);
  outcome.residentAtStart = server.ResidentKib();

  // The world, the watch and the probe hold pointers or references to these objects, so they must
  // outlive the clients' threads and both helpers.
  soak::Counters counters;
  soak::FailureLog failures;
  soak::LatencyLog greetings;
  world.port = serverSettings.port;
  world.user = serverSettings.user;
  world.password = serverSettings.password;
  world.serverRoot = tree.base().string();
  world.replyTimeout = std::chrono::milliseconds(settings.replyTimeoutMs);
  world.skippedActions = settings.skipped;
  world.counters = &counters;
  world.failures = &failures;
  world.isStopping = &isStopping;

  soak::ResourceWatch watch(server, std::chrono::milliseconds(settings.sampleMs),
                            counters.sessions);
  soak::GreetingProbe probe(world.port, std::chrono::milliseconds(settings.probeMs),
                            world.replyTimeout, greetings, failures);
  // Both run around the clients so that they see the whole load, and both stop before the settle
  // phase, when new probe connections would disturb the descriptor count.
  watch.Start();
  probe.Start();
  outcome.elapsedSeconds = RunClients(world, settings);
  probe.Stop();
  watch.Stop();

  SettleDescriptors(server, settings.settleSeconds, &outcome);
  // The /proc readings need a live process: Stop reaps the server and clears its pid, after which
  // they return -1. The leftover files are also counted while it still runs, before its shutdown
  // could tidy them away.
  outcome.residentAtEnd = server.ResidentKib();
  outcome.cpuSeconds = server.CpuSeconds();
  outcome.leftovers = CountEntries(tree.serverTemp());
  outcome.exitStatus = server.Stop();
  return PrintReport(outcome, counters, failures, greetings, watch) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  std::string error;
  if (!ParseArguments(argc, argv, &settings, &error)) {
    std::fprintf(
        stderr,
        "bench-soak: %s\nusage: bench-soak [--clients N] [--seconds S] [--seed X] [--server PATH] "
        "[--port P] [--idle-timeout S] [--reply-timeout-ms MS] [--probe-ms MS] [--sample-ms MS] "
        "[--settle-seconds S] [--skip ACTION,...] [--only ACTION,...]\n",
        error.c_str());
    return 2;
  }
  // Two draws fill the upper and lower 32 bits. The seed is printed below, so a run that drew its
  // own can be repeated with --seed.
  if (!settings.hasSeed)
    settings.seed =
        (static_cast<std::uint64_t>(std::random_device{}()) << 32) ^ std::random_device{}();
  if (settings.server.empty())
    settings.server = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "ondrel-ftpd";
  std::printf("bench-soak: seed %llu, %d clients, %d s, server %s, idle time-out %d s\n",
              static_cast<unsigned long long>(settings.seed), settings.clients, settings.seconds,
              settings.server.c_str(), settings.idleTimeOutSeconds);
  // Flushed at once because stdout is block buffered when it is not a terminal, and the seed must
  // survive a crash later on.
  std::fflush(stdout);
  // Zeroed flags leave SA_RESTART off, so a blocking call that one of these signals interrupts can
  // return EINTR. SIGPIPE is ignored so that writing to a connection the server has closed gives
  // an error instead of ending the whole run.
  struct sigaction stop {};
  stop.sa_handler = &AskToStop;
  (void)sigaction(SIGINT, &stop, nullptr);
  (void)sigaction(SIGTERM, &stop, nullptr);
  (void)sigaction(SIGHUP, &stop, nullptr);
  (void)signal(SIGPIPE, SIG_IGN);
  RaiseDescriptorLimit();
  return Run(settings);
}
