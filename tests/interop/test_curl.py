"""curl against ondrel-ftpd: downloads, uploads with -T, directory listings, the same in
active mode with --ftp-port 127.0.0.1, and resumed downloads and uploads with -C -.
curl tries its extended passive and active commands first and falls back to PASV and
PORT; it uses the control connection's address for the data connection. Every file
that crosses is compared byte for byte.

Usage: test_curl.py --ftpd PATH [unittest arguments]
"""

import os
import urllib.parse

import ftpd_harness
from ftpd_harness import HOST, InteropTest, linux_text, make_tree, random_bytes

TRANSFER_LIMIT_S = "60"


class CurlTest(InteropTest):
    def setUp(self):
        super().setUp()
        self.expected = make_tree(self.server.path("src"))

    def url(self, path=""):
        return f"ftp://{HOST}:{self.server.port}/{urllib.parse.quote(path)}"

    def curl(self, *arguments, active=False):
        command = ["curl", "--disable", "--silent", "--show-error", "--fail", "--ftp-skip-pasv-ip",
                   "--connect-timeout", "10", "--max-time", TRANSFER_LIMIT_S,
                   "--user", f"{self.server.user}:{self.server.password}"]
        if active:
            command += ["--ftp-port", HOST]
        return self.run_client(command + list(arguments))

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


if __name__ == "__main__":
    ftpd_harness.main("curl")
