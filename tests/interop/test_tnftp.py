"""tnftp against ondrel-ftpd: an ASCII get and put of a Linux text, passive and active.
tnftp converts line ends itself in ASCII mode (CR LF on the wire, LF on disk), so a text
must come down and go up unchanged, tabs and all. Commands come on standard input.

Usage: test_tnftp.py --ftpd PATH [unittest arguments]
"""

import os

import ftpd_harness
from ftpd_harness import HOST, InteropTest, linux_text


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


if __name__ == "__main__":
    ftpd_harness.main("tnftp")
