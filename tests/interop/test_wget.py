"""wget against ondrel-ftpd: a recursive download of a small tree (-r with
--no-host-directories), passive and active. wget reads the server's SYST answer and
parses its Unix-style listings to find the tree. The server is told to announce
127.0.0.1, the only address a client is let to reach. Every file is compared byte for
byte, and nothing but the tree arrives; a file years old keeps its date.

Usage: test_wget.py --ftpd PATH [unittest arguments]
"""

import os
import time

import ftpd_harness
from ftpd_harness import HOST, InteropTest, linux_text, make_tree, tree_digests


class WgetTest(InteropTest):
    def wget(self, what, url_path, passive, leading, trailing):
        """Runs wget on url_path of the server, its options leading and trailing around
        the ones every run shares, and checks that it succeeded."""
        # The account goes in through a settings file of the client's own home.
        with open(os.path.join(self.home, ".wgetrc"), "w") as f:
            f.write(f"user = {self.server.user}\npassword = {self.server.password}\n")
        command = (["wget"] + ([] if passive else ["--no-passive-ftp"]) + leading +
                   ["--no-verbose", "--tries=2", "--timeout=15"] + trailing +
                   [f"ftp://{HOST}:{self.server.port}{url_path}"])
        self.assert_client_ok(self.run_client(command), what)

    def test_recursive_download(self):
        make_tree(self.server.path("tree"))
        for passive in (True, False):
            with self.subTest(passive=passive):
                target = os.path.join(self.local, "passive" if passive else "active")
                self.wget("wget -r", "/tree/", passive,
                          ["--recursive", "--no-host-directories", "--level=5"],
                          ["--directory-prefix", target])
                self.assertEqual(tree_digests(os.path.join(target, "tree")),
                                 tree_digests(self.server.path("tree")))
                self.assertEqual(os.listdir(target), ["tree"])

    def test_recursive_download_keeps_the_year_of_an_old_file(self):
        folder = self.server.path("dated")
        os.makedirs(folder)
        with open(os.path.join(folder, "old.txt"), "w") as f:
            f.write("old\n")
        stamp = time.mktime((2019, 3, 5, 10, 20, 0, 0, 0, -1))
        os.utime(os.path.join(folder, "old.txt"), (stamp, stamp))
        self.wget("wget -r", "/dated/", True,
                  ["--recursive", "--no-host-directories", "--level=2"],
                  ["--directory-prefix", self.local])
        # wget dates what it fetched by the listing line, which must carry the year.
        fetched = time.localtime(os.stat(os.path.join(self.local, "dated", "old.txt")).st_mtime)
        self.assertEqual((fetched.tm_year, fetched.tm_mon, fetched.tm_mday), (2019, 3, 5))

    def test_ascii_type_a(self):
        # wget keeps what crosses as it is: the text arrives in the wire's form, each
        # line ended by CR LF, its tabs kept.
        text = linux_text()
        with open(self.server.path("text.txt"), "wb") as f:
            f.write(text)
        for passive in (True, False):
            with self.subTest(passive=passive):
                target = os.path.join(self.local, f"text{int(passive)}.txt")
                self.wget("wget ;type=a", "/text.txt;type=a", passive, [],
                          ["--output-document", target])
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), text.replace(b"\n", b"\r\n"))


if __name__ == "__main__":
    ftpd_harness.main("wget")
