"""tnftp against ondrel-ftpd: an ASCII get and put of a Linux text, passive and active.
tnftp converts line ends itself in ASCII mode (CR LF on the wire, LF on disk), so a text
must come down and go up unchanged, tabs and all. A get keeps the file's time, which
tnftp asks for with MDTM. Commands come on standard input.

Usage: test_tnftp.py --ftpd PATH [unittest arguments]
"""

import os

import ftpd_harness
from ftpd_harness import HOST, InteropTest, linux_text, random_bytes, set_utc_time, utc_time_of


class TnftpTest(InteropTest):
    def test_ascii_get_and_put(self):
        text = linux_text()
        with open(self.server.path("text.txt"), "wb") as f:
            f.write(text)
        with open(os.path.join(self.local, "up.txt"), "wb") as f:
            f.write(text)
        for passive in (True, False):
            with self.subTest(passive=passive):
                down = f"down{int(passive)}.txt"
                up = f"up{int(passive)}.txt"
                script = (f"user {self.server.user} {self.server.password}\n"
                          f"passive {'on' if passive else 'off'}\n"
                          "ascii\n"
                          f"get text.txt {down}\n"
                          f"put up.txt {up}\n"
                          "bye\n")
                result = self.run_client(["tnftp", "-n", HOST, str(self.server.port)],
                                         input_text=script)
                self.assert_client_ok(result, "tnftp ascii")
                with open(os.path.join(self.local, down), "rb") as f:
                    self.assertEqual(f.read(), text, result.output)
                with open(self.server.path(up), "rb") as f:
                    self.assertEqual(f.read(), text, result.output)

    def test_get_keeps_the_time_of_the_file(self):
        with open(self.server.path("dated.bin"), "wb") as f:
            f.write(random_bytes(5000, 800))
        set_utc_time(self.server.path("dated.bin"), "20190305102030")
        script = (f"user {self.server.user} {self.server.password}\n"
                  "binary\n"
                  "get dated.bin\n"
                  "bye\n")
        result = self.run_client(["tnftp", "-n", HOST, str(self.server.port)], input_text=script)
        self.assert_client_ok(result, "tnftp get")
        target = os.path.join(self.local, "dated.bin")
        self.assert_same_file(self.server.path("dated.bin"), target)
        self.assertEqual(utc_time_of(target), "20190305102030", result.output)


if __name__ == "__main__":
    ftpd_harness.main("tnftp")
