"""python3 -m ondrel: its command line in process, and the program end to end on the
loopback (port 0 on 127.0.0.1, ftplib as the client, every wait bounded)."""

import contextlib
import ftplib
import io
import os
import selectors
import signal
import socket
import subprocess
import sys
import time

import pytest

import ondrel
from ondrel import cli
from helpers import listener_below_32768

PACKAGE_PARENT = os.path.dirname(os.path.abspath(list(ondrel.__path__)[0]))
WAIT_S = 15  # the longest any step of the program is waited for


# ---- The command line ---------------------------------------------------------------

BAD_COMMAND_LINES = [
    # (what is wrong, arguments, words the message must hold)
    ("port above 32767", ["-p", "32768"], "bad port '32768'"),
    ("port not a number", ["--port", "21x"], "bad port"),
    ("signed port", ["--port=+21"], "bad port"),
    ("listen to a host name", ["--listen", "localhost"], "bad listen address"),
    ("listen in brackets", ["--listen", "[::1]"], "bad listen address"),
    ("listen with a zone", ["--listen", "fe80::1%lo"], "bad listen address"),
    ("account without password", ["-u", "alice"], "expected NAME:PASSWORD"),
    ("account with an empty password", ["-u", "alice:"], "password of 'alice' is empty"),
    ("account without name", ["-u", ":secret"], "the name is empty"),
    ("account name too long", ["-u", "a" * 20 + ":secret"], "longer than 19 bytes"),
    ("account name with a control byte", ["-u", "al\x01ice:secret"], "control character"),
    ("account given twice", ["-u", "bob:one", "-u", "bob:two"], "'bob' is given twice"),
    ("passive range reversed", ["--pasv-ports", "3000-2000"], "bad passive ports"),
    ("passive range from 0", ["--pasv-ports", "0-2000"], "bad passive ports"),
    ("passive address IPv6", ["--pasv-address", "::1"], "bad passive address"),
    ("passive address short", ["--pasv-address", "10.0.1"], "bad passive address"),
    ("time-out too long", ["-t", "40000"], "bad time-out"),
    ("certificate without key", ["--tls-cert", "c.pem"], "go together"),
    ("TLS required without certificate", ["--tls-required"], "need '--tls-cert'"),
    ("unknown TLS version", ["--tls-min", "1.1"], "bad TLS version"),
    ("empty root", ["--root="], "needs a directory"),
    ("unknown option", ["--bogus"], "--bogus"),
    ("abbreviated option", ["--anon"], "--anon"),
    ("stray argument", ["serve"], "serve"),
]


@pytest.mark.parametrize("arguments,words", [case[1:] for case in BAD_COMMAND_LINES],
                         ids=[case[0] for case in BAD_COMMAND_LINES])
def test_bad_command_line_exits_2_with_a_message(arguments, words, capsys):
    with pytest.raises(SystemExit) as ended:
        cli.parse_options(arguments)
    assert ended.value.code == 2
    message = capsys.readouterr().err
    assert words in message
    assert "secret" not in message  # no message repeats a password


def test_options_take_the_forms_of_ondrel_ftpd():
    options, wants_version = cli.parse_options([
        "-p0", "--listen=::1", "-r", "/srv", "-u", "alice:pa:ss:/home/a:b", "-ua:b",
        "-a", "--read-only", "--pasv-ports", "5000-5000", "--pasv-address", "192.0.2.7",
        "--no-extensions", "-t", "0", "-dq", "--tls-cert", "c", "--tls-key", "k",
        "--tls-required", "--tls-min", "1.3"])
    assert not wants_version
    assert (options.port, options.listen_address, options.root_directory) == (0, "::1", "/srv")
    # Split at the first two colons: the directory keeps the rest.
    assert [(a.name, a.password, a.directory) for a in options.accounts] == [
        ("alice", "pa", "ss:/home/a:b"), ("a", "b", "")]
    assert options.anonymous and options.read_only and options.debug and options.quiet
    assert options.passive_ports == (5000, 5000)
    assert options.passive_address == "192.0.2.7"
    assert not options.extensions and options.time_out == 0
    assert options.tls_required and options.tls_minimum_version == 13
    assert "pa" not in repr(options.accounts[0])  # a password never shows in a record


def test_defaults_are_those_of_ondrel_ftpd():
    options, wants_version = cli.parse_options([])
    assert not wants_version
    assert (options.port, options.root_directory, options.extensions) == (2121, ".", True)
    assert options.accounts == [] and not options.anonymous and not options.read_only
    assert cli.parse_options(["-V"])[1]


# ---- The program on the loopback ----------------------------------------------------

class Program:
    """One python3 -m ondrel, its output read line by line with deadlines."""

    def __init__(self, arguments):
        environment = dict(os.environ)
        environment["PYTHONPATH"] = os.pathsep.join(
            [PACKAGE_PARENT] + [p for p in [environment.get("PYTHONPATH")] if p])
        self.process = subprocess.Popen(
            [sys.executable, "-m", "ondrel", *arguments], env=environment,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, bufsize=0)
        self.lines = []
        self._pending = b""  # read from standard output, not yet a whole line

    def next_line(self, words, deadline_s=WAIT_S):
        """The next line of standard output that holds words."""
        deadline = time.monotonic() + deadline_s
        with selectors.DefaultSelector() as selector:
            selector.register(self.process.stdout, selectors.EVENT_READ)
            while True:
                while b"\n" in self._pending:
                    line, self._pending = self._pending.split(b"\n", 1)
                    self.lines.append(line.decode() + "\n")
                    if words in self.lines[-1]:
                        return self.lines[-1].rstrip("\n")
                left = deadline - time.monotonic()
                if left <= 0 or not selector.select(left):
                    break
                chunk = os.read(self.process.stdout.fileno(), 65536)
                if not chunk:
                    break
                self._pending += chunk
        raise AssertionError(f"no line with {words!r}; seen {self.lines}")

    def listening_port(self):
        line = self.next_line("ondrel: listening on port ")
        return int(line.split("listening on port ")[1].split()[0])

    def end(self, stop_signal=signal.SIGTERM):
        """Sends stop_signal and waits for the exit; returns (status, stdout, stderr)."""
        if stop_signal is not None and self.process.poll() is None:
            self.process.send_signal(stop_signal)
        out, err = self.process.communicate(timeout=WAIT_S)
        rest = (self._pending + out).decode()
        return self.process.returncode, "".join(self.lines) + rest, err.decode()


@contextlib.contextmanager
def running(arguments):
    program = Program(["--port", "0", "--listen", "127.0.0.1", *arguments])
    try:
        program.port = program.listening_port()
        yield program
    finally:
        if program.process.poll() is None:
            program.process.kill()
            program.process.communicate(timeout=WAIT_S)


def connect(port):
    client = ftplib.FTP(timeout=WAIT_S)
    client.connect("127.0.0.1", port)
    return client


@pytest.fixture
def tree(tmp_path):
    root = tmp_path / "root"
    (root / "pub").mkdir(parents=True)
    (root / "pub" / "hello.txt").write_bytes(b"hello over ftp\n")
    (root / "old").mkdir()
    return root


def retrieve(client, path):
    received = io.BytesIO()
    client.retrbinary("RETR " + path, received.write)
    return received.getvalue()


# Every command that changes the tree, as ftplib sends it.
READ_ONLY_REFUSALS = [
    ("STOR", lambda c: c.storbinary("STOR new.txt", io.BytesIO(b"x"))),
    ("APPE", lambda c: c.storbinary("APPE pub/hello.txt", io.BytesIO(b"x"))),
    ("DELE", lambda c: c.delete("pub/hello.txt")),
    ("RNFR-RNTO", lambda c: c.rename("pub/hello.txt", "pub/moved.txt")),
    ("MKD", lambda c: c.mkd("made")),
    ("RMD", lambda c: c.rmd("old")),
    ("MFMT", lambda c: c.sendcmd("MFMT 20200101000000 pub/hello.txt")),
]


def test_anonymous_read_only_serves_files_and_refuses_every_change(tree):
    before = sorted(str(p.relative_to(tree)) for p in tree.rglob("*"))
    with running(["--root", str(tree), "--anonymous", "--read-only"]) as program:
        client = connect(program.port)
        client.login("anonymous", "guest@")
        assert retrieve(client, "pub/hello.txt") == b"hello over ftp\n"
        client.cwd("pub")
        assert client.nlst() == ["hello.txt"]
        client.cwd("/")
        for name, change in READ_ONLY_REFUSALS:
            with pytest.raises(ftplib.error_perm) as refused:
                change(client)
            assert str(refused.value) == "550 Read-only server.", name
        client.quit()
        program.next_line("logged out")
        status, out, _ = program.end()
    assert status == 0
    assert sorted(str(p.relative_to(tree)) for p in tree.rglob("*")) == before
    assert (tree / "pub" / "hello.txt").read_bytes() == b"hello over ftp\n"
    assert "127.0.0.1 anonymous: logged in anonymously" in out
    assert "127.0.0.1 anonymous: retrieved " in out and "15 bytes in" in out
    assert "refused mkdir" in out and "(read-only)" in out


def test_accounts_log_in_with_their_password_only(tree, tmp_path):
    home = tmp_path / "home"
    home.mkdir()
    (home / "mine.txt").write_bytes(b"alice's\n")
    with running(["-r", str(tree), "-u", f"alice:s3cret:{home}", "--user=bob:hunter2"]) as program:
        # Other users of the machine see the arguments with the passwords blanked.
        with open(f"/proc/{program.process.pid}/cmdline", "rb") as shown:
            arguments = shown.read().split(b"\0")
        assert f"alice:xxxxxx:{home}".encode() in arguments
        assert b"--user=bob:xxxxxxx" in arguments
        alice = connect(program.port)
        alice.login("alice", "s3cret")
        # Her own directory replaces the root for her.
        assert retrieve(alice, "mine.txt") == b"alice's\n"
        alice.quit()
        for name, password in [("alice", "s3cre"), ("alice", "hunter2"), ("carol", "s3cret"),
                               ("anonymous", "x"), ("Alice", "s3cret")]:
            client = connect(program.port)
            with pytest.raises(ftplib.error_perm, match="^530"):
                client.login(name, password)
            client.close()
        bob = connect(program.port)
        bob.login("bob", "hunter2")
        assert retrieve(bob, "pub/hello.txt") == b"hello over ftp\n"
        # Without --read-only a store goes through.
        bob.storbinary("STOR pub/up.txt", io.BytesIO(b"uploaded"))
        bob.quit()
        program.next_line("bob: logged out")
        status, out, err = program.end()
    assert status == 0
    assert (tree / "pub" / "up.txt").read_bytes() == b"uploaded"
    assert "alice: logged in" in out and "bob: stored " in out
    assert out.count("login refused") == 5
    assert "s3cret" not in out + err and "hunter2" not in out + err


def test_each_transfer_is_logged_with_its_own_size_while_others_run(tree):
    big = 8 * 1024 * 1024
    (tree / "pub" / "big.bin").write_bytes(b"b" * big)
    with running(["-r", str(tree), "-a", "-u", "alice:pw"]) as program:
        slow = connect(program.port)
        slow.login("anonymous", "x")
        slow.voidcmd("TYPE I")
        data = slow.transfercmd("RETR pub/big.bin")  # left unread: the send waits
        alice = connect(program.port)
        alice.login("alice", "pw")
        assert retrieve(alice, "pub/hello.txt") == b"hello over ftp\n"
        alice.storbinary("STOR pub/up.bin", io.BytesIO(b"u" * 1000))
        alice.quit()
        received = 0
        with data:
            while chunk := data.recv(1 << 20):
                received += len(chunk)
        slow.voidresp()
        slow.quit()
        program.next_line("anonymous: logged out")
        status, out, _ = program.end()
    assert status == 0 and received == big
    assert f"pub/big.bin, {big} bytes in " in out
    assert "alice: retrieved " in out and "pub/hello.txt, 15 bytes in " in out
    assert "alice: stored " in out and "pub/up.bin, 1000 bytes in " in out


def test_anonymous_names_need_the_option_and_never_take_an_account(tree):
    with running(["-r", str(tree), "-a", "-u", "ftp:owner"]) as program:
        guest = connect(program.port)
        guest.login("ANONYMOUS", "anything")
        guest.quit()
        # An account's own name always needs the account's password.
        client = connect(program.port)
        with pytest.raises(ftplib.error_perm, match="^530"):
            client.login("ftp", "anything")
        client.close()
        status, _, _ = program.end()
    assert status == 0


def test_no_account_and_no_anonymous_warns_and_refuses_every_login(tree):
    with running(["-r", str(tree)]) as program:
        client = connect(program.port)
        with pytest.raises(ftplib.error_perm, match="^530"):
            client.login("anonymous", "guest@")
        client.close()
        status, _, err = program.end()
    assert status == 0
    assert "no accounts and no --anonymous: every login is refused" in err


def test_site_commands_are_answered_by_the_program(tree):
    with running(["-r", str(tree), "-a", "-q"]) as program:
        client = connect(program.port)
        client.login("anonymous", "x")
        with pytest.raises(ftplib.error_perm, match="^500 'SITE CHMOD': command not understood"):
            client.sendcmd("SITE CHMOD 777 pub")
        assert client.sendcmd("SITE HELP").startswith("214")
        client.quit()
        status, out, _ = program.end()
    assert status == 0
    assert "logged in" not in out  # --quiet: no event log


@pytest.mark.parametrize("stop_signal", [signal.SIGTERM, signal.SIGINT, signal.SIGHUP],
                         ids=["SIGTERM", "SIGINT", "SIGHUP"])
def test_a_stop_signal_ends_the_server_with_exit_0(tree, stop_signal):
    with running(["-r", str(tree), "-a"]) as program:
        client = connect(program.port)
        client.login("anonymous", "x")
        client.voidcmd("NOOP")
        status, out, err = program.end(stop_signal)
        # Stopping lets the logged-in client go, with its logout on the log.
        assert "anonymous: logged out" in out
        assert "Traceback" not in err
        client.close()
    assert status == 0
    with pytest.raises(OSError):
        socket.create_connection(("127.0.0.1", program.port), timeout=WAIT_S).close()


def finished(arguments):
    """(exit status, stdout, stderr) of a program that is expected to end by itself."""
    program = Program(arguments)
    try:
        return program.end(None)
    finally:
        if program.process.poll() is None:
            program.process.kill()
            program.process.communicate(timeout=WAIT_S)


def test_a_port_that_is_taken_fails_the_start_with_exit_1(tree):
    with listener_below_32768() as taken:
        port = taken.getsockname()[1]
        status, out, err = finished(["-p", str(port), "--listen", "127.0.0.1", "-r", str(tree), "-a"])
    assert status == 1
    assert err.startswith("ondrel: ") and str(port) in err
    assert "listening" not in out and "Traceback" not in err


@pytest.mark.parametrize("arguments,words", [
    (["-r", "/no/such/directory"], "cannot serve /no/such/directory"),
    (["-u", "alice:pw:/no/such/directory"], "account alice: cannot serve /no/such/directory"),
    (["--tls-cert", "/no/such.pem", "--tls-key", "/no/such.key"], "ondrel: "),
], ids=["missing root", "missing account directory", "missing TLS files"])
def test_what_cannot_be_served_fails_the_start_with_exit_1(tree, arguments, words):
    status, out, err = finished(["-p", "0", "--listen", "127.0.0.1", "-r", str(tree), *arguments])
    assert status == 1
    assert words in err and "Traceback" not in err
    assert "listening" not in out


def test_the_real_program_rejects_a_bad_option_with_exit_2():
    status, out, err = finished(["--port", "65536"])
    assert status == 2 and out == ""
    assert "bad port '65536'" in err and "usage:" in err


def test_help_and_version_exit_0():
    status, out, _ = finished(["--help"])
    assert status == 0 and "--read-only" in out and "--pasv-ports MIN-MAX" in out
    status, out, _ = finished(["--version"])
    assert status == 0 and out.startswith("ondrel ") and len(out.split()) == 2
