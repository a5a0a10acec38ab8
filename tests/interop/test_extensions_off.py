"""ondrel-ftpd --no-extensions answers only the base command set: every extension word
gets the reply of an unknown command, byte for byte, and the clients that ask for them
first fall back as they do with any such server (curl to PASV and PORT, with no file
time), while a transfer still carries every byte.

Usage: test_extensions_off.py --ftpd PATH [unittest arguments]
"""

import ftplib
import io
import os
import shutil

import ftpd_harness
from ftpd_harness import HOST, InteropTest, random_bytes, set_utc_time, utc_time_of

EXTENSION_LINES = ["FEAT", "MDTM file.bin", "MFMT 20200102030405 file.bin", "MLSD", "MLST",
                   "MLST file.bin", "EPSV", "EPSV ALL", "EPRT |1|127.0.0.1|40000|",
                   "OPTS UTF8 ON", "OPTS MLST type;", "CLNT interop"]


class ExtensionsOffTest(InteropTest):
    server_args = ("--no-extensions",)

    def setUp(self):
        super().setUp()
        self.data = random_bytes(70000, 700)
        with open(self.server.path("file.bin"), "wb") as f:
            f.write(self.data)
        set_utc_time(self.server.path("file.bin"), "20190305102030")

    def test_every_extension_word_is_an_unknown_command(self):
        ftp = self.connect_ftplib()
        for line in EXTENSION_LINES:
            with self.subTest(line=line):
                with self.assertRaises(ftplib.error_perm) as refused:
                    ftp.sendcmd(line)
                self.assertEqual(str(refused.exception), f"500 '{line}': command not understood.")
        # The session goes on as before: the file is untouched and still comes down whole.
        self.assertEqual(utc_time_of(self.server.path("file.bin")), "20190305102030")
        received = io.BytesIO()
        ftp.retrbinary("RETR file.bin", received.write)
        self.assertEqual(received.getvalue(), self.data)
        ftp.quit()

    def test_curl_falls_back_to_pasv_and_port(self):
        if shutil.which("curl") is None:
            self.skipTest("curl is not installed")
        for active in (False, True):
            with self.subTest(active=active):
                target = os.path.join(self.local, f"file{int(active)}.bin")
                command = ["curl", "--disable", "--verbose", "--fail", "--ftp-skip-pasv-ip",
                           "--remote-time", "--connect-timeout", "10", "--max-time", "60",
                           "--user", f"{self.server.user}:{self.server.password}",
                           "--output", target, f"ftp://{HOST}:{self.server.port}/file.bin"]
                if active:
                    command[1:1] = ["--ftp-port", HOST]
                result = self.run_client(command)
                self.assert_client_ok(result, "curl download")
                self.assert_same_file(self.server.path("file.bin"), target)
                sent = [line[2:].split()[0] for line in result.output.splitlines()
                        if line.startswith("> ")]
                self.assertIn("PORT" if active else "PASV", sent, result.output)
                # Without MDTM curl cannot keep the time: the file is dated now.
                self.assertNotEqual(utc_time_of(target), "20190305102030")


if __name__ == "__main__":
    ftpd_harness.main()
