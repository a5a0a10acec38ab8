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
    def test_recursive_download(self):
        make_tree(self.server.path("tree"))
        for passive in (True, False):
            with self.subTest(passive=passive):
                target = os.path.join(self.local, "passive" if passive else "active")
                # The account goes in through a settings file of the client's own home.
                with open(os.path.join(self.home, ".wgetrc"), "w") as f:
                    f.write(f"user = {self.server.user}\npassword = {self.server.password}\n")
                command = ["wget", "--recursive", "--no-host-directories", "--level=5",
                           "--no-verbose", "--tries=2", "--timeout=15",
                           "--directory-prefix", target,
                           f"ftp://{HOST}:{self.server.port}/tree/"]
                if not passive:
                    command.insert(1, "--no-passive-ftp")
                result = self.run_client(command)
                self.assert_client_ok(result, "wget -r")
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
        with open(os.path.join(self.home, ".wgetrc"), "w") as f:
            f.write(f"user = {self.server.user}\npassword = {self.server.password}\n")
        result = self.run_client(["wget", "--recursive", "--no-host-directories", "--level=2",
                                  "--no-verbose", "--tries=2", "--timeout=15",
                                  "--directory-prefix", self.local,
                                  f"ftp://{HOST}:{self.server.port}/dated/"])
        self.assert_client_ok(result, "wget -r")
        # wget dates what it fetched by the listing line, which must carry the year.
        fetched = time.localtime(os.stat(os.path.join(self.local, "dated", "old.txt")).st_mtime)
        self.assertEqual((fetched.tm_year, fetched.tm_mon, fetched.tm_mday), (2019, 3, 5))


    def test_ascii_type_a(self):
        # wget keeps what crosses as it is: the text arrives in the wire's form, each
        # line ended by CR LF, its tabs kept.
        text = linux_text()
        with open(self.server.path("text.txt"), "wb") as f:
            f.write(text)
        with open(os.path.join(self.home, ".wgetrc"), "w") as f:
            f.write(f"user = {self.server.user}\npassword = {self.server.password}\n")
        for passive in (True, False):
            with self.subTest(passive=passive):
                target = os.path.join(self.local, f"text{int(passive)}.txt")
                command = ["wget", "--no-verbose", "--tries=2", "--timeout=15",
                           "--output-document", target,
                           f"ftp://{HOST}:{self.server.port}/text.txt;type=a"]
                if not passive:
                    command.insert(1, "--no-passive-ftp")
                result = self.run_client(command)
                self.assert_client_ok(result, "wget ;type=a")
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), text.replace(b"\n", b"\r\n"))


if __name__ == "__main__":
    ftpd_harness.main("wget")
