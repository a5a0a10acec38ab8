"""The example hosts of examples/ as a user runs them: each starts on a free port of
127.0.0.1 (port 0, the port read from its one line on standard output), Python's ftplib
logs in and works, and SIGTERM (or SIGINT) must stop it with exit code 0.

minimal: a download, and the logins it must refuse. users_from_file: each user in a root
of their own and nowhere else, and the users files it must refuse with a clear message.
audit_log: the lines of logins, transfers and logouts, each in the file while the server
still runs, client texts escaped, and a log that cannot be written stopping the server.

Usage: test_examples.py --bin-dir DIR [unittest arguments]
"""

import argparse
import ftplib
import io
import os
import re
import secrets
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HOST = "127.0.0.1"
START_TIMEOUT_S = 10
STOP_TIMEOUT_S = 10
WAIT_TIMEOUT_S = 10
FTPLIB_TIMEOUT_S = 20
LISTENING = re.compile(r"listening on port (\d+)\n")

_bin_dir = None


class Example:
    """One example program, its output in files so that no pipe can fill and stall it."""

    def __init__(self, work, name, arguments, password=None):
        self.out_path = os.path.join(work, name + ".out")
        self.err_path = os.path.join(work, name + ".err")
        environment = dict(os.environ)
        environment.pop("FTP_PASSWORD", None)
        if password is not None:
            environment["FTP_PASSWORD"] = password
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.process = subprocess.Popen([os.path.join(_bin_dir, name)] + arguments,
                                            stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                            env=environment)
        self.port = None

    def wait_until_listening(self):
        """The port of the listening line; fails the test when none comes in time."""
        deadline = time.monotonic() + START_TIMEOUT_S
        while time.monotonic() < deadline:
            found = LISTENING.search(self.output())
            if found:
                self.port = int(found.group(1))
                return self.port
            if self.process.poll() is not None:
                break
            time.sleep(0.02)
        self.kill()
        raise AssertionError("no listening line:\n" + self.output() + self.errors())

    def wait_for_exit(self):
        """The exit code once the program ends by itself, or None after killing it."""
        try:
            return self.process.wait(timeout=STOP_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            self.kill()
            return None

    def stop(self, how=signal.SIGTERM):
        if self.process.poll() is None:
            self.process.send_signal(how)
        return self.wait_for_exit()

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(timeout=STOP_TIMEOUT_S)

    def output(self):
        with open(self.out_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def errors(self):
        with open(self.err_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def connect(self):
        ftp = ftplib.FTP()
        ftp.connect(HOST, self.port, timeout=FTPLIB_TIMEOUT_S)
        return ftp


class ExampleTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="ondrel-examples-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.work], check=False)
        self.examples = []

    def tearDown(self):
        for example in self.examples:
            example.kill()

    def start(self, name, arguments, password=None):
        example = Example(self.work, name, arguments, password)
        self.examples.append(example)
        example.wait_until_listening()
        return example

    def run_to_exit(self, name, arguments, password=None):
        """(exit code, standard error) of a run that must end by itself."""
        example = Example(self.work, name, arguments, password)
        self.examples.append(example)
        return example.wait_for_exit(), example.errors()

    def assert_stops_cleanly(self, example, how=signal.SIGTERM):
        self.assertEqual(example.stop(how), 0, example.output() + example.errors())

    def folder(self, relative, files=None):
        path = os.path.join(self.work, relative)
        os.makedirs(path)
        for name, content in (files or {}).items():
            with open(os.path.join(path, name), "wb") as f:
                f.write(content)
        return path

    def assert_login_refused(self, example, user, password):
        ftp = example.connect()
        with self.assertRaises(ftplib.error_perm) as refused:
            ftp.login(user, password)
        self.assertTrue(str(refused.exception).startswith("530"), str(refused.exception))
        ftp.close()


def retrieve(ftp, name):
    buffer = io.BytesIO()
    ftp.retrbinary("RETR " + name, buffer.write)
    return buffer.getvalue()


class MinimalTest(ExampleTest):
    def test_the_one_user_downloads_and_other_logins_are_refused(self):
        password = secrets.token_hex(8)
        content = secrets.token_bytes(70000)
        root = self.folder("root", {"file.bin": content})
        for how in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(stopped_by=how.name):
                example = self.start("minimal", [root, "0", HOST], password)
                ftp = example.connect()
                ftp.login("ftp", password)
                self.assertEqual(retrieve(ftp, "file.bin"), content)
                ftp.quit()
                for user, given in (("ftp", password + "x"), ("ftp", password[:-1]),
                                    ("FTP", password), ("other", password)):
                    self.assert_login_refused(example, user, given)
                self.assert_stops_cleanly(example, how)

    def test_without_a_password_in_the_environment_every_login_is_refused(self):
        example = self.start("minimal", [self.folder("root"), "0", HOST])
        self.assert_login_refused(example, "ftp", "anything")
        self.assert_stops_cleanly(example)


class UsersFromFileTest(ExampleTest):
    def write_users(self, text):
        path = os.path.join(self.work, "users.txt")
        with open(path, "w") as f:
            f.write(text)
        return path

    def test_each_user_is_confined_to_their_own_directory(self):
        self.folder("homes/alice", {"alice.txt": b"for alice"})
        self.folder("homes/bob", {"bob.txt": b"for bob"})
        passwords = {"alice": "a:" + secrets.token_hex(6), "bob": secrets.token_hex(6)}
        users = self.write_users(
            "# name:password:directory\n\n"
            f"alice:{passwords['alice']}:homes/alice\r\n"
            f"bob:{passwords['bob']}:{os.path.join(self.work, 'homes', 'bob')}\n")
        example = self.start("users_from_file", [users, "0", HOST])

        alice = example.connect()
        alice.login("alice", passwords["alice"])
        self.assertEqual(retrieve(alice, "alice.txt"), b"for alice")
        self.assertEqual(alice.nlst(), ["alice.txt"])
        for outside in ("../bob/bob.txt", "/../bob/bob.txt", "../../homes/bob/bob.txt",
                        "bob.txt"):
            with self.subTest(path=outside):
                with self.assertRaises(ftplib.error_perm):
                    retrieve(alice, outside)
        with self.assertRaises(ftplib.error_perm):
            alice.cwd("..")
            alice.cwd("bob")
        alice.quit()

        bob = example.connect()
        bob.login("bob", passwords["bob"])
        self.assertEqual(retrieve(bob, "/bob.txt"), b"for bob")
        bob.quit()

        for user, given in (("alice", passwords["bob"]), ("bob", passwords["bob"] + " "),
                            ("carol", passwords["bob"]), ("alice", "a")):
            self.assert_login_refused(example, user, given)
        self.assert_stops_cleanly(example)

    def test_a_bad_users_file_is_a_clear_error(self):
        self.folder("home")
        cases = [
            # (what, file text or None for no file, text the message must hold)
            ("missing file", None, "cannot read the users file"),
            ("no colons", "alice\n", "users.txt:1: expected NAME:PASSWORD:DIRECTORY"),
            ("one colon", "alice:secret\n", "users.txt:1: expected"),
            ("empty name", ":secret:home\n", "users.txt:1: the name"),
            ("name too long", "a" * 20 + ":secret:home\n", "users.txt:1: the name"),
            ("empty password", "alice::home\n", "users.txt:1: the password is empty"),
            ("no such directory", "alice:secret:nowhere\n", "users.txt:1: no directory"),
            ("a file, not a directory", "alice:secret:users.txt\n", "no directory"),
            ("empty directory", "alice:secret:\n", "users.txt:1: no directory"),
            ("second account", "# x\nalice:a:home\nalice:b:home\n",
             "users.txt:3: a second account alice"),
            ("no account", "# nobody\n\n", "holds no account"),
        ]
        for what, text, expected in cases:
            with self.subTest(what):
                path = os.path.join(self.work, "users.txt")
                if os.path.exists(path):
                    os.remove(path)
                if text is not None:
                    self.write_users(text)
                code, errors = self.run_to_exit("users_from_file", [path, "0", HOST])
                self.assertEqual(code, 2, errors)
                self.assertIn(expected, errors)

    def test_a_bad_command_line_is_refused(self):
        code, errors = self.run_to_exit("users_from_file", [])
        self.assertEqual(code, 2)
        self.assertIn("usage:", errors)


STAMP = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ"


class AuditLogTest(ExampleTest):
    def setUp(self):
        super().setUp()
        self.password = secrets.token_hex(8)
        self.log_path = os.path.join(self.work, "audit.log")

    def read_log(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read().decode("utf-8")
        except FileNotFoundError:
            return ""

    def wait_for_lines(self, count):
        """The log's lines once it holds count of them (whole lines), within the bound."""
        deadline = time.monotonic() + WAIT_TIMEOUT_S
        while time.monotonic() < deadline:
            text = self.read_log()
            if text.count("\n") >= count and text.endswith("\n"):
                return text.splitlines()
            time.sleep(0.02)
        self.fail("the log did not reach %d lines:\n%s" % (count, self.read_log()))

    def test_logins_transfers_and_logouts_are_logged_as_they_happen(self):
        odd_name = 'odd "name".txt'
        content = secrets.token_bytes(12345)
        root = self.folder("root", {"file.bin": content, odd_name: b"odd"})
        example = self.start("audit_log", [root, "0", self.log_path, HOST], self.password)
        address = f'address="{HOST}"'

        self.assert_login_refused(example, "ftp", "wrong")
        self.assert_login_refused(example, 'a"b\\c', "wrong")  # a quote and a backslash
        ftp = example.connect()
        ftp.login("ftp", self.password)
        self.assertEqual(retrieve(ftp, "file.bin"), content)
        # Each line is in the file while the server runs: written and flushed at once.
        lines = self.wait_for_lines(4)
        self.assertRegex(lines[0], f'^{STAMP} login-refused user="ftp" {address}$')
        self.assertRegex(lines[1], f'^{STAMP} login-refused user="a\\\\"b\\\\\\\\c" {address}$')
        self.assertRegex(lines[2], f'^{STAMP} login user="ftp" {address}$')
        self.assertRegex(lines[3], f'^{STAMP} transfer user="ftp" {address} direction=download '
                         f'file="{re.escape(os.path.join(root, "file.bin"))}" bytes=12345 '
                         'result=completed$')

        ftp.storbinary("STOR up.bin", io.BytesIO(b"u" * 5000))
        self.assertEqual(retrieve(ftp, odd_name), b"odd")
        ftp.quit()
        lines = self.wait_for_lines(7)
        self.assertRegex(lines[4], f' transfer user="ftp" {address} direction=upload '
                         f'file="{re.escape(os.path.join(root, "up.bin"))}" bytes=5000 '
                         'result=completed$')
        escaped = 'odd \\"name\\".txt'
        self.assertIn(f'file="{os.path.join(root, escaped)}" bytes=3 result=completed', lines[5])
        self.assertRegex(lines[6], f'^{STAMP} logout user="ftp" {address}$')
        self.assert_stops_cleanly(example)
        self.assertIn("audit_log: 7 lines written", example.output())

    def test_a_client_still_connected_at_the_stop_has_its_logout_logged(self):
        example = self.start("audit_log", [self.folder("root"), "0", self.log_path, HOST],
                             self.password)
        ftp = example.connect()
        ftp.login("ftp", self.password)
        self.wait_for_lines(1)
        self.assert_stops_cleanly(example, signal.SIGINT)
        ftp.close()
        lines = self.read_log().splitlines()
        self.assertEqual(len(lines), 2, lines)
        self.assertRegex(lines[1], f'^{STAMP} logout user="ftp"')

    def test_a_log_that_cannot_be_written_stops_the_server(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full")
        self.log_path = "/dev/full"  # every write fails: no space left
        example = self.start("audit_log", [self.folder("root"), "0", self.log_path, HOST],
                             self.password)
        ftp = example.connect()
        try:
            ftp.login("ftp", self.password)
        except (ftplib.Error, OSError):
            pass  # the server may already be going
        ftp.close()
        self.assertEqual(example.wait_for_exit(), 1, example.errors())
        self.assertIn("cannot write the log", example.errors())

    def test_a_log_that_cannot_be_opened_is_a_clear_error(self):
        missing = os.path.join(self.work, "no such folder", "audit.log")
        code, errors = self.run_to_exit("audit_log", [self.work, "0", missing, HOST],
                                        self.password)
        self.assertEqual(code, 2, errors)
        self.assertIn("cannot open the log " + missing, errors)


def main():
    global _bin_dir
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin-dir", required=True)
    known, rest = parser.parse_known_args()
    _bin_dir = known.bin_dir
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
