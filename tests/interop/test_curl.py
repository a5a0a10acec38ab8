"""curl against ondrel-ftpd: downloads, uploads with -T, directory listings, the same in
active mode with --ftp-port 127.0.0.1, and resumed downloads and uploads with -C -.
curl asks for the extended passive and active modes (EPSV, EPRT) first, on IPv4 and on
::1, and uses the control connection's address for the data connection. -R keeps a
file's time and -z skips a file that is not newer, both through MDTM. Every file that
crosses is compared byte for byte.

Usage: test_curl.py --ftpd PATH [unittest arguments]
"""

import os
import unittest
import urllib.parse

import ftpd_harness
from ftpd_harness import (HOST, InteropTest, linux_text, loopback6_available, make_tree,
                          random_bytes, set_utc_time, utc_time_of)

TRANSFER_LIMIT_S = "60"
HOST6 = "::1"


class CurlClient(InteropTest):
    """curl on one of the server's addresses, told the account and the active address."""

    host = HOST

    def url(self, path=""):
        host = f"[{self.host}]" if ":" in self.host else self.host
        return f"ftp://{host}:{self.server.port}/{urllib.parse.quote(path)}"

    def curl(self, *arguments, active=False):
        command = ["curl", "--disable", "--silent", "--show-error", "--fail", "--ftp-skip-pasv-ip",
                   "--globoff", "--connect-timeout", "10", "--max-time", TRANSFER_LIMIT_S,
                   "--user", f"{self.server.user}:{self.server.password}"]
        if active:
            command += ["--ftp-port", self.host]
        return self.run_client(command + list(arguments))

    def assert_extended_modes_carry_a_file(self, family):
        """EPSV and then EPRT (with the address family number family) carry a download,
        with no fallback to PASV or PORT, as curl's trace of the control connection shows."""
        source = self.server.path("file.bin")
        with open(source, "wb") as f:
            f.write(random_bytes(70000, 500))
        for active in (False, True):
            with self.subTest(active=active):
                target = os.path.join(self.local, f"extended{int(active)}.bin")
                result = self.curl("--verbose", "--output", target, self.url("file.bin"),
                                   active=active)
                self.assert_client_ok(result, "extended mode download")
                self.assert_same_file(source, target)
                if active:
                    self.assert_answered(result.output, f"EPRT |{family}|{self.host}|", "200 ",
                                         "PORT")
                else:
                    self.assert_answered(result.output, "EPSV", "229 ", "PASV")

    def assert_answered(self, trace, command, reply, fallback):
        """In curl's trace the command is sent, the next reply begins with reply, and the
        fallback command is never sent."""
        exchange = [line for line in trace.splitlines() if line.startswith(("> ", "< "))]
        sent = [index for index, line in enumerate(exchange) if line.startswith("> " + command)]
        self.assertEqual(len(sent), 1, trace)
        replies = [line for line in exchange[sent[0] + 1:] if line.startswith("< ")]
        self.assertTrue(replies and replies[0].startswith("< " + reply), trace)
        self.assertFalse(any(line.startswith(f"> {fallback} ") for line in exchange), trace)


class CurlTest(CurlClient):
    def setUp(self):
        super().setUp()
        self.expected = make_tree(self.server.path("src"))

    def test_download_every_file(self):
        for active in (False, True):
            with self.subTest(active=active):
                for relative in self.expected:
                    target = os.path.join(self.local, f"{int(active)}", relative)
                    result = self.curl("--create-dirs", "--output", target,
                                       self.url("src/" + relative), active=active)
                    self.assert_client_ok(result, relative)
                    self.assert_same_file(self.server.path("src/" + relative), target)

    def test_upload_with_t(self):
        for active in (False, True):
            with self.subTest(active=active):
                for index, size in enumerate((0, 1, 4097, 3 * 1024 * 1024 + 5)):
                    name = f"upload{int(active)}_{index}.bin"
                    source = os.path.join(self.local, name)
                    with open(source, "wb") as f:
                        f.write(random_bytes(size, 200 + index))
                    folder = "incoming_active/" if active else "incoming/"
                    result = self.curl("--ftp-create-dirs", "-T", source, self.url(folder),
                                       active=active)
                    self.assert_client_ok(result, name)
                    self.assert_same_file(source, self.server.path(folder + name))

    def test_listing(self):
        for active in (False, True):
            with self.subTest(active=active):
                result = self.curl(self.url("src/sub/deeper/"), active=active)
                self.assert_client_ok(result, "LIST")
                entries = {}
                for line in result.output.splitlines():
                    fields = line.split(None, 8)
                    if len(fields) == 9 and fields[8] not in (".", ".."):
                        entries[fields[8]] = int(fields[4])
                self.assertEqual(entries, {"big.bin": 3 * 1024 * 1024 + 17, "small.txt": 100})
                # --list-only asks for the names of the directory curl has entered.
                result = self.curl("--list-only", self.url("src/"), active=active)
                self.assert_client_ok(result, "NLST")
                self.assertEqual(set(result.output.split("\r\n" if "\r\n" in result.output
                                                         else "\n")) - {""},
                                 {"empty.bin", "one.bin", "block.bin", "block_plus.bin",
                                  "odd size.bin", "sub/"})

    def test_resumed_download(self):
        source = self.server.path("src/sub/deeper/big.bin")
        with open(source, "rb") as f:
            whole = f.read()
        for active in (False, True):
            for kept in (1, 4096, 2000003):
                with self.subTest(active=active, kept=kept):
                    target = os.path.join(self.local, f"partial{int(active)}_{kept}.bin")
                    with open(target, "wb") as f:
                        f.write(whole[:kept])
                    result = self.curl("-C", "-", "--output", target,
                                       self.url("src/sub/deeper/big.bin"), active=active)
                    self.assert_client_ok(result, "resumed download")
                    self.assert_same_file(source, target)

    def test_resumed_upload(self):
        whole = random_bytes(2 * 1024 * 1024 + 11, 300)
        source = os.path.join(self.local, "whole.bin")
        with open(source, "wb") as f:
            f.write(whole)
        for active in (False, True):
            with self.subTest(active=active):
                name = f"resumed{int(active)}.bin"
                with open(self.server.path(name), "wb") as f:
                    f.write(whole[:777777])
                result = self.curl("-C", "-", "-T", source, self.url(name), active=active)
                self.assert_client_ok(result, "resumed upload")
                self.assert_same_file(source, self.server.path(name))


    def test_ascii_type_a(self):
        # curl turns the CR LF of the wire back into LF on download and sends a file as
        # it is: a Linux text goes down and up unchanged, tabs and all.
        text = linux_text()
        with open(self.server.path("text.txt"), "wb") as f:
            f.write(text)
        source = os.path.join(self.local, "up.txt")
        with open(source, "wb") as f:
            f.write(text)
        for active in (False, True):
            with self.subTest(active=active):
                target = os.path.join(self.local, f"down{int(active)}.txt")
                result = self.curl("--output", target, self.url("text.txt") + ";type=a",
                                   active=active)
                self.assert_client_ok(result, "ascii download")
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), text)
                name = f"up{int(active)}.txt"
                result = self.curl("-T", source, self.url(name) + ";type=a", active=active)
                self.assert_client_ok(result, "ascii upload")
                with open(self.server.path(name), "rb") as f:
                    self.assertEqual(f.read(), text)

    def test_r_keeps_the_modification_time(self):
        set_utc_time(self.server.path("src/odd size.bin"), "20190305102030")
        for active in (False, True):
            with self.subTest(active=active):
                target = os.path.join(self.local, f"dated{int(active)}.bin")
                result = self.curl("--remote-time", "--output", target,
                                   self.url("src/odd size.bin"), active=active)
                self.assert_client_ok(result, "-R download")
                self.assert_same_file(self.server.path("src/odd size.bin"), target)
                self.assertEqual(utc_time_of(target), "20190305102030")

    def test_z_fetches_only_a_file_newer_than_the_local_one(self):
        source = self.server.path("src/one.bin")
        set_utc_time(source, "20190305102030")
        # The local copy's time against the server's: older is fetched, the same time or
        # newer is not (the stale bytes stay).
        for local_time, is_fetched in (("20190305102029", True), ("20190305102030", False),
                                       ("20200101000000", False)):
            with self.subTest(local_time=local_time):
                target = os.path.join(self.local, f"copy{local_time}.bin")
                with open(target, "wb") as f:
                    f.write(b"stale")
                set_utc_time(target, local_time)
                result = self.curl("--time-cond", target, "--output", target,
                                   self.url("src/one.bin"))
                self.assert_client_ok(result, "-z download")
                if is_fetched:
                    self.assert_same_file(source, target)
                else:
                    with open(target, "rb") as f:
                        self.assertEqual(f.read(), b"stale", result.output)

    def test_epsv_and_eprt_on_ipv4(self):
        self.assert_extended_modes_carry_a_file(1)


class CurlIpv6Test(CurlClient):
    """The server on ::1 alone (the later --listen wins over the harness's 127.0.0.1)."""

    server_args = ("--listen", HOST6)
    host = HOST6

    @classmethod
    def setUpClass(cls):
        if not loopback6_available():
            raise unittest.SkipTest("this machine cannot listen on ::1")

    def test_epsv_and_eprt_on_ipv6_loopback(self):
        self.assert_extended_modes_carry_a_file(2)


if __name__ == "__main__":
    ftpd_harness.main("curl")
