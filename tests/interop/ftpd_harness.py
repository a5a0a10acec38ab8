"""What every interoperability test needs: ondrel-ftpd started on a free loopback port
(port 0, listening on 127.0.0.1 alone) with one account and a fresh root, a client
program run with a time limit and a home of its own, trees of files to send, and
byte-for-byte comparison by SHA-256.

The server is ended with SIGTERM after each test and must exit 0 by itself. Its output
goes to a file, so that its event log can never fill a pipe and stall it. The account's
password is made anew for every run and is never printed.
"""

import argparse
import calendar
import ftplib
import hashlib
import os
import random
import re
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HOST = "127.0.0.1"
START_TIMEOUT_S = 10
STOP_TIMEOUT_S = 10
CLIENT_TIMEOUT_S = 120
FTPLIB_SOCKET_TIMEOUT_S = 20
SKIPPED = 77  # the exit code that CTest counts as a skipped test

# Sizes that fall on and around the server's 4096-byte blocks, an empty file and a file
# that takes many sends.
TREE_LAYOUT = {
    "empty.bin": 0,
    "one.bin": 1,
    "block.bin": 4096,
    "block_plus.bin": 4097,
    "odd size.bin": 12345,
    "sub/inner.bin": 65536,
    "sub/deeper/big.bin": 3 * 1024 * 1024 + 17,
    "sub/deeper/small.txt": 100,
}

_options = None


def options():
    return _options


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 16), b""):
            digest.update(block)
    return digest.hexdigest()


def tree_digests(root):
    """Relative path -> SHA-256 of every regular file below root."""
    result = {}
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            result[os.path.relpath(path, root)] = sha256_of(path)
    return result


def random_bytes(size, seed):
    return random.Random(seed).randbytes(size)


def linux_text(lines=2000):
    """A text as Linux keeps it: LF line ends, tabs, UTF-8, long enough for many chunks."""
    return "".join(f"line {i}\twith a tab, caf\u00e9\n" for i in range(lines)).encode()


def make_tree(root, layout=None):
    """Writes the files of layout (relative path -> size) below root; returns their digests."""
    layout = TREE_LAYOUT if layout is None else layout
    for index, (relative, size) in enumerate(sorted(layout.items())):
        path = os.path.join(root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(random_bytes(size, index + 1))
    return tree_digests(root)


def set_utc_time(path, stamp):
    """Sets the modification time of path to stamp, "YYYYMMDDHHMMSS" in UTC."""
    seconds = calendar.timegm(time.strptime(stamp, "%Y%m%d%H%M%S"))
    os.utime(path, (seconds, seconds))


def utc_time_of(path):
    """The modification time of path as "YYYYMMDDHHMMSS" in UTC, whole seconds."""
    return time.strftime("%Y%m%d%H%M%S", time.gmtime(int(os.stat(path).st_mtime)))


def tree_times(root):
    """Relative path -> utc_time_of of every regular file below root."""
    result = {}
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            result[os.path.relpath(path, root)] = utc_time_of(path)
    return result


def date_tree(root, first_year=2015):
    """Gives every file below root its own time of day in a past year, none of them on a
    whole minute, so that a client that keeps only the date or the minute shows."""
    for index, relative in enumerate(sorted(tree_digests(root))):
        set_utc_time(os.path.join(root, relative),
                     f"{first_year + index % 5}0{1 + index % 9}1{index % 10}"
                     f"{10 + index % 12}{17 + index % 40}{23 + index % 36}")
    return tree_times(root)


def loopback6_available():
    """True when this machine can listen on ::1 (a container may have no IPv6)."""
    if not socket.has_ipv6:
        return False
    try:
        with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as probe:
            probe.bind(("::1", 0))
        return True
    except OSError:
        return False


LISTENING = re.compile(r"ondrel-ftpd: listening on port (\d+)")


class Ftpd:
    """ondrel-ftpd serving a fresh root for one account, on a free loopback port."""

    def __init__(self, work, extra_args=()):
        self.root = os.path.join(work, "root")
        os.makedirs(self.root)
        self.user = "tester"
        self.password = secrets.token_hex(12)
        self.log_path = os.path.join(work, "ftpd.log")
        self.process = None
        self.port = None
        self._start(list(extra_args))

    def _start(self, extra_args):
        # Port 0: the server takes a free port and names it in its listening line.
        arguments = [options().ftpd, "--port", "0", "--listen", HOST, "--root", self.root,
                     "--user", f"{self.user}:{self.password}",
                     "--pasv-address", HOST] + extra_args
        log = open(self.log_path, "wb")
        self.process = subprocess.Popen(arguments, stdin=subprocess.DEVNULL, stdout=log,
                                        stderr=subprocess.STDOUT)
        log.close()
        self.port = self._wait_until_listening()
        if self.port is None:
            self._reap()
            raise AssertionError("ondrel-ftpd did not start listening:\n" + self.log())

    def _wait_until_listening(self):
        """The port of the listening line once it is whole, or None."""
        deadline = time.monotonic() + START_TIMEOUT_S
        while time.monotonic() < deadline:
            for line in self.log().splitlines(keepends=True):
                found = LISTENING.match(line)
                if found and line.endswith("\n"):
                    return int(found.group(1))
            if self.process.poll() is not None:
                return None
            time.sleep(0.02)
        return None

    def _reap(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(timeout=STOP_TIMEOUT_S)

    def log(self):
        with open(self.log_path, "rb") as f:
            text = f.read().decode("utf-8", "replace")
        return text.replace(self.password, "<password>")

    def stop(self):
        """SIGTERM; the exit code, or None when the server had to be killed."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(timeout=STOP_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            self._reap()
            return None

    def path(self, relative):
        return os.path.join(self.root, relative)


class ClientResult:
    def __init__(self, code, output):
        self.code = code
        self.output = output


class InteropTest(unittest.TestCase):
    """A server and a scratch folder for each test; the server must stop cleanly."""

    server_args = ()

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="ondrel-interop-")
        self.home = os.path.join(self.work, "home")
        self.local = os.path.join(self.work, "local")
        os.makedirs(self.home)
        os.makedirs(self.local)
        self.server = Ftpd(self.work, self.server_args)

    def tearDown(self):
        code = self.server.stop()
        log = self.server.log()
        shutil.rmtree(self.work, ignore_errors=True)
        self.assertEqual(code, 0, "ondrel-ftpd did not stop cleanly:\n" + log)

    def run_client(self, arguments, input_text=None, timeout=CLIENT_TIMEOUT_S, extra_env=None):
        """Runs a client with its own home (no settings files of the machine's user), with
        extra_env added to its environment (the way to hand it a password off the command
        line, or a time zone)."""
        environment = dict(os.environ, HOME=self.home, LC_ALL="C", **(extra_env or {}))
        for proxy in ("ftp_proxy", "FTP_PROXY", "all_proxy", "ALL_PROXY"):
            environment.pop(proxy, None)
        try:
            done = subprocess.run(arguments, input=input_text, capture_output=True, text=True,
                                  timeout=timeout, env=environment, cwd=self.local)
        except subprocess.TimeoutExpired as expired:
            output = (expired.stdout or "") + (expired.stderr or "")
            if isinstance(output, bytes):
                output = output.decode("utf-8", "replace")
            self.fail(f"{arguments[0]} ran past {timeout} s:\n{self._hide(output)}\n"
                      f"server:\n{self.server.log()}")
        return ClientResult(done.returncode, self._hide(done.stdout + done.stderr))

    def connect_ftplib(self, passive=True):
        """A logged-in ftplib session in the given mode, closed when the test ends."""
        ftp = ftplib.FTP(timeout=FTPLIB_SOCKET_TIMEOUT_S)
        # The control connection's address, never one the server announces.
        ftp.trust_server_pasv_ipv4_address = False
        ftp.connect(HOST, self.server.port)
        ftp.login(self.server.user, self.server.password)
        ftp.set_pasv(passive)
        self.addCleanup(ftp.close)
        return ftp

    def assert_client_ok(self, result, what):
        self.assertEqual(result.code, 0, f"{what}:\n{result.output}\nserver:\n{self.server.log()}")

    def _hide(self, text):
        return text.replace(self.server.password, "<password>")

    def assert_same_file(self, expected_path, actual_path):
        self.assertTrue(os.path.isfile(actual_path), f"{actual_path} is missing")
        self.assertEqual(os.path.getsize(actual_path), os.path.getsize(expected_path), actual_path)
        self.assertEqual(sha256_of(actual_path), sha256_of(expected_path), actual_path)

    def assert_same_tree(self, expected_root, actual_root):
        self.assertEqual(tree_digests(actual_root), tree_digests(expected_root))


def main(client_program=None):
    """Runs the tests of the calling script; exits 77 when its client is not installed."""
    global _options
    parser = argparse.ArgumentParser()
    parser.add_argument("--ftpd", required=True, help="the ondrel-ftpd program")
    parser.add_argument("unittest_args", nargs="*")
    _options = parser.parse_args()
    if not os.access(_options.ftpd, os.X_OK):
        print(f"ondrel-ftpd is not built at {_options.ftpd}")
        sys.exit(1)
    if client_program is not None and shutil.which(client_program) is None:
        print(f"{client_program} is not installed: skipped (.ci/run installs it)")
        sys.exit(SKIPPED)
    program = unittest.main(argv=[sys.argv[0]] + _options.unittest_args, exit=False,
                            verbosity=2)
    sys.exit(0 if program.result.wasSuccessful() else 1)
