"""The command line of ``python3 -m ondrel``: its options, parsed into an Options record.

The names and meanings are those of ondrel-ftpd. Values are checked for their form only
(ranges, separators, address literals); whether a directory exists is judged when the
server starts. A bad command line ends the program with exit status 2 and a message on
standard error, as argparse does. Pure: nothing here touches the server module, so the
parsing works (and is tested) without the extension built.
"""

import argparse
import dataclasses
import ipaddress
from typing import List, Optional, Tuple

DEFAULT_PORT = 2121
LARGEST_PORT = 32767  # the server's Port property is signed 16-bit
LARGEST_PASSIVE_PORT = 65535
LARGEST_TIME_OUT = 32767  # so is its TimeOut, in seconds
LONGEST_ACCOUNT_NAME = 19  # the server keeps 19 bytes of USER


@dataclasses.dataclass(frozen=True)
class Account:
    """-u NAME:PASSWORD[:DIR], split at the first two colons."""

    name: str
    password: str = dataclasses.field(repr=False)  # never shown in a message or a log
    directory: str = ""  # empty: the server's root


@dataclasses.dataclass
class Options:
    port: int = DEFAULT_PORT  # 0: a free port, which the listening line names
    listen_address: Optional[str] = None  # an IPv4 or IPv6 literal; None: every address
    root_directory: str = "."
    accounts: List[Account] = dataclasses.field(default_factory=list)
    anonymous: bool = False
    read_only: bool = False
    passive_address: Optional[str] = None
    passive_ports: Optional[Tuple[int, int]] = None
    extensions: bool = True
    time_out: Optional[int] = None  # seconds; None: the server's default
    debug: bool = False
    quiet: bool = False
    tls_certificate_file: Optional[str] = None
    tls_key_file: Optional[str] = None
    tls_required: bool = False
    tls_minimum_version: int = 12  # 12 for TLS 1.2, 13 for TLS 1.3

    @property
    def has_tls(self) -> bool:
        return self.tls_certificate_file is not None


def _number(text: str, smallest: int, largest: int) -> Optional[int]:
    """A decimal number from smallest to largest, digits only (no sign, no blanks)."""
    if not text or len(text) > 9 or not text.isascii() or not text.isdigit():
        return None
    value = int(text)
    return value if smallest <= value <= largest else None


def _port(text: str) -> int:
    value = _number(text, 0, LARGEST_PORT)
    if value is None:
        raise argparse.ArgumentTypeError(f"bad port '{text}' (expected 0 to {LARGEST_PORT})")
    return value


def _time_out(text: str) -> int:
    value = _number(text, 0, LARGEST_TIME_OUT)
    if value is None:
        raise argparse.ArgumentTypeError(
            f"bad time-out '{text}' (expected 0 to {LARGEST_TIME_OUT} seconds)")
    return value


def _listen_address(text: str) -> str:
    # The server binds a literal: no host name, brackets, port or zone.
    try:
        if "%" in text:
            raise ValueError(text)
        ipaddress.ip_address(text)
    except ValueError:
        raise argparse.ArgumentTypeError(
            f"bad listen address '{text}' (expected an IPv4 or IPv6 address such as "
            "127.0.0.1 or ::1)") from None
    return text


def _passive_address(text: str) -> str:
    # Four decimal octets, as the passive reply announces them.
    octets = text.split(".")
    if len(octets) != 4 or any(len(o) > 3 or _number(o, 0, 255) is None for o in octets):
        raise argparse.ArgumentTypeError(
            f"bad passive address '{text}' (expected an IPv4 address such as 192.0.2.7)")
    return text


def _passive_ports(text: str) -> Tuple[int, int]:
    lowest_text, dash, highest_text = text.partition("-")
    lowest = _number(lowest_text, 1, LARGEST_PASSIVE_PORT)
    highest = _number(highest_text, 1, LARGEST_PASSIVE_PORT)
    if not dash or lowest is None or highest is None or lowest > highest:
        raise argparse.ArgumentTypeError(
            f"bad passive ports '{text}' (expected MIN-MAX, 1 to {LARGEST_PASSIVE_PORT})")
    return lowest, highest


def account_name_problem(name: str) -> Optional[str]:
    """Why name cannot be an account's name, or None when it can."""
    if not name:
        return "the name is empty"
    if len(name.encode("utf-8", "surrogateescape")) > LONGEST_ACCOUNT_NAME:
        return f"the name '{name}' is longer than {LONGEST_ACCOUNT_NAME} bytes"
    if any(ord(c) < 0x20 or ord(c) == 0x7F for c in name):
        return "the name holds a control character"
    return None


def _account(text: str) -> Account:
    # No message repeats the password.
    name, colon, rest = text.partition(":")
    if not colon:
        raise argparse.ArgumentTypeError(
            f"bad account '{text}' (expected NAME:PASSWORD[:DIR])")
    password, _, directory = rest.partition(":")
    problem = account_name_problem(name)
    if problem is not None:
        raise argparse.ArgumentTypeError(f"bad account: {problem}")
    if not password:
        raise argparse.ArgumentTypeError(f"bad account: the password of '{name}' is empty")
    return Account(name, password, directory)


def _tls_version(text: str) -> int:
    if text not in ("1.2", "1.3"):
        raise argparse.ArgumentTypeError(f"bad TLS version '{text}' (expected 1.2 or 1.3)")
    return 13 if text == "1.3" else 12


def _nonempty(option: str, what: str):
    def check(text: str) -> str:
        if not text:
            raise argparse.ArgumentTypeError(f"option '{option}' needs {what}")
        return text
    return check


def _make_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="python3 -m ondrel",
        allow_abbrev=False,
        description="Serve a directory over FTP.",
        epilog="Passwords given with -u are blanked in the process list once the options "
               "are read; until then other users of the machine may see them. Ctrl-C, "
               "SIGTERM or SIGHUP stops it with exit 0; it exits 1 when it cannot start and "
               "2 on a bad command line.")
    add = parser.add_argument
    add("-p", "--port", type=_port, default=DEFAULT_PORT, metavar="N",
        help=f"listening port, 0 to {LARGEST_PORT} (default {DEFAULT_PORT}; 0: a free port, "
             "printed in the listening line)")
    add("--listen", dest="listen_address", type=_listen_address, metavar="ADDRESS",
        help="listen on this IPv4 or IPv6 address only (default: every address; 127.0.0.1 "
             "serves this machine alone); an IPv4 one is also announced in passive-mode replies")
    add("-r", "--root", dest="root_directory", type=_nonempty("--root", "a directory"),
        default=".", metavar="DIR",
        help="root directory of every user (default: the current directory)")
    add("-u", "--user", dest="accounts", type=_account, action="append", default=[],
        metavar="NAME:PASSWORD[:DIR]",
        help="an account, repeatable; DIR replaces the root for that user")
    add("-a", "--anonymous", action="store_true",
        help="also accept the names anonymous and ftp with any password")
    add("--read-only", action="store_true",
        help="refuse every store, deletion, rename, mkdir, rmdir and file time change")
    add("--pasv-address", dest="passive_address", type=_passive_address, metavar="IP",
        help="the address announced in passive-mode (227) replies")
    add("--pasv-ports", dest="passive_ports", type=_passive_ports, metavar="MIN-MAX",
        help="the ports passive data connections listen on (default: any)")
    add("--no-extensions", dest="extensions", action="store_false",
        help="answer only the base command set: FEAT, OPTS, CLNT, MDTM, MFMT, MLSD, MLST, "
             "EPSV, EPRT, XCWD and XCUP become unknown")
    add("-t", "--timeout", dest="time_out", type=_time_out, metavar="S",
        help="idle time-out in seconds (0: never; default 180)")
    add("-d", "--debug", action="store_true",
        help="print every command and reply on standard error")
    add("-q", "--quiet", action="store_true", help="no event log on standard output")
    add("--tls-cert", dest="tls_certificate_file", type=_nonempty("--tls-cert", "a file"),
        metavar="FILE",
        help="offer TLS (AUTH TLS) with this PEM certificate (its chain may follow); "
             "needs --tls-key")
    add("--tls-key", dest="tls_key_file", type=_nonempty("--tls-key", "a file"),
        metavar="FILE", help="the certificate's PEM private key, not encrypted")
    add("--tls-required", action="store_true",
        help="refuse USER and PASS until AUTH TLS, and transfers without PROT P")
    add("--tls-min", dest="tls_minimum_version", type=_tls_version, default=12,
        metavar="1.2|1.3", help="the lowest TLS version (default 1.2)")
    add("-V", "--version", action="store_true", help="print the component's version and exit")
    return parser


def parse_options(arguments: List[str]) -> Tuple[Options, bool]:
    """The options of a command line (without the program name), and whether it asks for
    the version. Exits 0 after --help and 2, with a message, on a bad command line."""
    parser = _make_parser()
    parsed = parser.parse_args(arguments)
    wants_version = parsed.version
    del parsed.version
    options = Options(**vars(parsed))
    if (options.tls_certificate_file is None) != (options.tls_key_file is None):
        parser.error("options '--tls-cert' and '--tls-key' go together")
    if (options.tls_required or options.tls_minimum_version != 12) and not options.has_tls:
        parser.error("the TLS options need '--tls-cert' and '--tls-key'")
    names = [account.name for account in options.accounts]
    for name in names:
        if names.count(name) > 1:
            parser.error(f"bad account: '{name}' is given twice")
    return options, wants_version
