"""``python3 -m ondrel``: serve a directory over FTP, as ondrel-ftpd does.

The options (ondrel.cli) configure one ondrel.Server on the main thread; Python handlers
decide every login against the accounts of the command line (and the anonymous names
with -a), refuse every change of the tree with --read-only, answer SITE commands, and
write one line per client event on standard output. serve_forever() runs the loop until
SIGINT, SIGTERM or SIGHUP, which stop the server (each logged-in client leaves with a
logout line) and end the program with exit 0. Exit 1: the server cannot start; exit 2:
a bad command line.
"""

import hmac
import os
import signal
import sys
import time
from typing import Dict, List, Optional, Tuple

import ondrel
from ondrel.cli import Account, Options, parse_options

PROGRAM = "ondrel"
READ_ONLY_REPLY = "550 Read-only server."
LONGEST_SERVED_PATH = 259  # the server's path properties keep 259 bytes
LONGEST_ECHOED_WORD = 64  # of an unknown SITE command, in the 500 reply
EXIT_CANNOT_START = 1


class CannotStart(Exception):
    """Why the server cannot start, as one line for standard error."""


# ---- The event log ------------------------------------------------------------------

def printable(text: str) -> str:
    """text with every control character replaced by '?', so no client forges a line."""
    return "".join("?" if ord(c) < 0x20 or ord(c) == 0x7F else c for c in text)


def describe_transfer(size: int, elapsed_ms: int) -> str:
    """'1234 bytes in 0.012 s (100.4 KiB/s)'; a time below 1 ms counts as 1 ms."""
    size = max(size, 0)
    elapsed_ms = max(elapsed_ms, 1)
    rate = size * 1000.0 / elapsed_ms
    units = ("B/s", "KiB/s", "MiB/s", "GiB/s")
    unit = 0
    while rate >= 1024.0 and unit < len(units) - 1:
        rate /= 1024.0
        unit += 1
    return (f"{size} bytes in {elapsed_ms // 1000}.{elapsed_ms % 1000:03d} s "
            f"({rate:.1f} {units[unit]})")


def with_slashes(path: str) -> str:
    """A client directory as the server names it (\\pub\\) in the client's slashes."""
    return path.replace("\\", "/")


class EventLog:
    """'2024-05-01 12:00:00 127.0.0.1 alice: logged in' lines on events, traces on
    traces; None leaves either out. A reader that goes away ends that output, never
    the server."""

    def __init__(self, events, traces):
        self._events = events
        self._traces = traces

    def event(self, user, text: str):
        self._events = self._write(self._events, user, text)

    def trace(self, user, text: str):
        self._traces = self._write(self._traces, user, text)

    @staticmethod
    def _write(out, user, text: str):
        if out is None:
            return None
        # Before PASS a client has neither a name nor a known address.
        address = printable(user.address or "-")
        name = printable(user.name or "-")
        stamp = time.strftime("%Y-%m-%d %H:%M:%S")
        try:
            out.write(f"{stamp} {address} {name}: {printable(text)}\n")
            out.flush()
            return out
        except (OSError, ValueError):
            return None


# ---- Accounts -----------------------------------------------------------------------

def _secret(text: str) -> bytes:
    return text.encode("utf-8", "surrogateescape")


def is_anonymous_name(name: str) -> bool:
    return name.lower() in ("anonymous", "ftp")


class AccountBook:
    """The accounts of the command line. A check compares the password in time that
    depends on the lengths only, also for a name that has no account."""

    def __init__(self, accounts: List[Account]):
        self._accounts: Dict[str, Tuple[bytes, str]] = {
            account.name: (_secret(account.password), account.directory)
            for account in accounts}

    def __bool__(self):
        return bool(self._accounts)

    def check(self, name: str, password: str) -> Tuple[bool, bool, str]:
        """(whether name and password match, whether name has an account, its directory)."""
        known = self._accounts.get(name)
        expected, directory = known if known is not None else (b"\0" * 16, "")
        matches = hmac.compare_digest(expected, _secret(password))
        return known is not None and matches, known is not None, directory


# ---- The server's events ------------------------------------------------------------

class ServedEvents:
    """The handlers of the program's one server: logins, the read-only policy, SITE, and
    the log lines of every event."""

    def __init__(self, options: Options, accounts: AccountBook, log: EventLog):
        self._options = options
        self._accounts = accounts
        self._log = log
        # Where each running transfer began: (monotonic time, the counter it adds to at
        # its start), keyed by the user (the users of one client compare equal); an
        # entry goes at the transfer's end or the logout, so there is one per client.
        self._transfers: Dict[object, Tuple[float, int]] = {}

    def attach(self, server):
        server.on_login(self.login)
        server.on_logout(self.logout)
        server.on_change_dir(self.change_dir)
        server.on_make_dir(lambda user, directory, decision:
                           self._judge_change(user, "mkdir " + directory, decision))
        server.on_remove_dir(lambda user, directory, decision:
                             self._judge_change(user, "rmdir " + directory, decision))
        server.on_delete_file(lambda user, request:
                              self._judge_change(user, "delete " + request.filename, request))
        server.on_rename_file(self.rename_file)
        server.on_put_file(self.put_file)
        server.on_get_file(self.get_file)
        server.on_transfer_finished(self.transfer_finished)
        server.on_site_command(self.site_command)
        server.on_set_file_time(self.set_file_time)
        if self._options.debug:
            server.on_debug(self._log.trace)

    def login(self, user, decision):
        name = user.name
        matches, is_known_name, directory = self._accounts.check(name, user.password)
        over_tls = " over TLS" if user.is_protected else ""
        if matches:
            if directory:
                user.root_directory = directory
            self._log.event(user, "logged in" + over_tls)
            return
        # An account's own name always needs the account's password.
        if self._options.anonymous and is_anonymous_name(name) and not is_known_name:
            self._log.event(user, "logged in anonymously" + over_tls)
            return
        # No message: the server's own "530 Login incorrect".
        decision.refuse()
        self._log.event(user, "login refused")

    def logout(self, user):
        self._transfers.pop(user, None)
        self._log.event(user, "logged out")

    def change_dir(self, user, directory, decision):
        # The server names the directory only once it exists.
        self._log.event(user, "changed directory to " + with_slashes(directory))

    def rename_file(self, user, old_name, new_name, decision):
        self._judge_change(
            user, f"rename {with_slashes(old_name)} to {with_slashes(new_name)}", decision)

    def put_file(self, user, request):
        if self._options.read_only:
            self._judge_change(user, "store " + request.filename, request)
            return
        # A store adds what it receives to bytes_sent (named from the client's side).
        self._transfers[user] = (time.monotonic(), user.bytes_sent)

    def get_file(self, user, request):
        self._transfers[user] = (time.monotonic(), user.bytes_received)

    def transfer_finished(self, user, filename, direction, successful):
        is_retrieval = direction == "received"  # the client received the file
        counter = user.bytes_received if is_retrieval else user.bytes_sent
        size, elapsed_ms = 0, 0
        start = self._transfers.pop(user, None)
        if start is not None:
            size = counter - start[1]
            elapsed_ms = int((time.monotonic() - start[0]) * 1000)
        if successful:
            what = ("retrieved " if is_retrieval else "stored ") + filename
        else:
            what = ("retrieval of " if is_retrieval else "store of ") + filename + " cut short"
        self._log.event(user, f"{what}, {describe_transfer(size, elapsed_ms)}")

    def set_file_time(self, user, new_time, request):
        self._judge_change(
            user, f"set modification time of {request.filename} to {new_time}", request)

    def site_command(self, user, command):
        # Every SITE command is answered here, so that no client takes the engine's
        # default reply, the greeting text, for success.
        word = command.command.lstrip(" ").split(" ", 1)[0]
        if word.upper() == "HELP":
            user.send_text("214-The following SITE commands are recognized:")
            user.send_text(" HELP")
            user.send_text("214 End of SITE help.")
        else:
            shown = "SITE " + word[:LONGEST_ECHOED_WORD] if word else "SITE"
            user.send_text(f"500 '{shown}': command not understood.")
        command.cancel()

    def _judge_change(self, user, what, decision):
        if not self._options.read_only:
            self._log.event(user, what)
            return
        decision.refuse(READ_ONLY_REPLY)
        self._log.event(user, f"refused {what} (read-only)")


def blank_passwords(accounts: List[Account]):
    """Overwrites each -u password in the process's own argument area (what ps and
    /proc/PID/cmdline show) with 'x', so that other users of the machine do not read it
    for the life of the server. The interpreter keeps its own copy of the arguments; this
    one is only on show. Best effort: where the system refuses, the arguments stay."""
    try:
        with open("/proc/self/stat", "rb") as stat:
            # The fields after the command name in parentheses start at the state (3rd);
            # arg_start and arg_end are the 48th and 49th.
            fields = stat.read().rsplit(b")", 1)[1].split()
        start, end = int(fields[45]), int(fields[46])
        with open("/proc/self/mem", "r+b", buffering=0) as memory:
            memory.seek(start)
            area = bytearray(memory.read(end - start))
            for account in accounts:
                prefix = _secret(account.name + ":")
                password = _secret(account.password)
                found = area.find(prefix + password)
                while found >= 0:
                    at = found + len(prefix)
                    area[at:at + len(password)] = b"x" * len(password)
                    found = area.find(prefix + password, at)
            memory.seek(start)
            memory.write(area)
    except (OSError, ValueError, IndexError):
        pass


# ---- Setting the server up ----------------------------------------------------------

def served_directory(given: str) -> str:
    """The absolute form of a directory to serve; CannotStart when it is none, or when the
    server cannot be given it whole (longer than it keeps, or holding a backslash, which
    it reads as a separator)."""
    path = os.path.realpath(given)
    if not os.path.exists(path):
        raise CannotStart(f"cannot serve {given}: No such file or directory")
    if not os.path.isdir(path):
        raise CannotStart(f"cannot serve {given}: not a directory")
    if len(os.fsencode(path)) > LONGEST_SERVED_PATH:
        raise CannotStart(f"cannot serve {given}: its path is longer than 259 bytes")
    if "\\" in path:
        raise CannotStart(f"cannot serve {given}: its path holds a backslash")
    return path


def announced_address(options: Options) -> Optional[str]:
    """The address passive replies announce: the one given, else the one IPv4 address the
    server listens on, the only one a client can reach it at; None: the server's default."""
    if options.passive_address is not None:
        return options.passive_address
    listen = options.listen_address
    if listen is None or listen == "0.0.0.0" or ":" in listen:
        return None
    return listen


def configure(server, options: Options, root: str):
    """Sets every property the options name; CannotStart when the server refuses one."""
    try:
        server.port = options.port
        server.root_directory = root
        server.extensions = options.extensions
        server.debug_mode = options.debug
        if options.time_out is not None:
            server.time_out = options.time_out
        if options.listen_address is not None:
            server.listen_address = options.listen_address
        address = announced_address(options)
        if address is not None:
            server.ip = address
        if options.passive_ports is not None:
            server.passive_port_min, server.passive_port_max = options.passive_ports
        if options.has_tls:
            server.tls_certificate_file = options.tls_certificate_file
            server.tls_key_file = options.tls_key_file
            server.tls_minimum_version = options.tls_minimum_version
            server.tls_mode = 2 if options.tls_required else 1
    except (ValueError, OSError) as error:
        raise CannotStart(f"the server refused a setting: {error}") from None


def account_book(options: Options) -> AccountBook:
    accounts = []
    for account in options.accounts:
        directory = account.directory
        if directory:
            try:
                directory = served_directory(directory)
            except CannotStart as problem:
                raise CannotStart(f"account {account.name}: {problem}") from None
        accounts.append(Account(account.name, account.password, directory))
    return AccountBook(accounts)


def announce_listening(options: Options, port: int):
    """The line that tells a client, or a script waiting for the start, the real port."""
    where = f" at {options.listen_address}" if options.listen_address is not None else ""
    print(f"{PROGRAM}: listening on port {port}{where}", flush=True)


def serve(options: Options) -> int:
    root = served_directory(options.root_directory)
    accounts = account_book(options)
    if not accounts and not options.anonymous:
        print(f"{PROGRAM}: no accounts and no --anonymous: every login is refused",
              file=sys.stderr, flush=True)
    log = EventLog(None if options.quiet else sys.stdout, sys.stderr if options.debug else None)
    server = ondrel.Server()
    configure(server, options, root)
    ServedEvents(options, accounts, log).attach(server)
    try:
        server.start()
    except ondrel.Error as error:
        raise CannotStart(error.strerror or str(error)) from None
    announce_listening(options, server.listening_port)

    def stop(signal_number, frame):
        server.shutdown()

    for stop_signal in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(stop_signal, stop)
    server.serve_forever()  # it stops the server on every way out
    return 0


def print_version() -> int:
    print(f"{PROGRAM} {ondrel.Server().version}")
    return 0


def main(arguments: Optional[List[str]] = None) -> int:
    options, wants_version = parse_options(sys.argv[1:] if arguments is None else arguments)
    if arguments is None:
        blank_passwords(options.accounts)
    try:
        if wants_version:
            return print_version()
        return serve(options)
    except CannotStart as problem:
        print(f"{PROGRAM}: {problem}", file=sys.stderr)
        return EXIT_CANNOT_START
    except ondrel.Error as error:
        print(f"{PROGRAM}: {error.strerror or error}", file=sys.stderr)
        return EXIT_CANNOT_START


if __name__ == "__main__":
    sys.exit(main())
