"""ncftp's batch programs against ondrel-ftpd: ncftpget -R of a tree of fifty files in
folders and ncftpput -R of one to the server, each keeping every file's time to the
second (MDTM and MLSD down, MFMT up). The account goes in through a login file, never
the command line. Every file of both trees is compared byte for byte.

Usage: test_ncftp.py --ftpd PATH [unittest arguments]
"""

import os

import ftpd_harness
from ftpd_harness import HOST, InteropTest, date_tree, make_tree, tree_times

# Fifty files in a few folders, a few of them empty or of one byte.
FIFTY_FILES = {f"d{index % 4}/e{index % 3}/f{index:02d}.bin": (index * 997) % 9000 if index > 2
               else index for index in range(50)}


class NcftpTest(InteropTest):
    def setUp(self):
        super().setUp()
        self.login_file = os.path.join(self.home, "login.cfg")
        with open(self.login_file, "w") as f:
            f.write(f"host {HOST}\nuser {self.server.user}\npass {self.server.password}\n")
        os.chmod(self.login_file, 0o600)

    def ncftp(self, program, *arguments):
        return self.run_client([program, "-f", self.login_file, "-P", str(self.server.port),
                                "-t", "15", "-r", "1", "-V"] + list(arguments))

    def test_get_r_fetches_every_file_with_its_time(self):
        make_tree(self.server.path("tree"), FIFTY_FILES)
        expected_times = date_tree(self.server.path("tree"))
        # -T: the files one by one, not first a tar stream of the folder the server has not.
        result = self.ncftp("ncftpget", "-R", "-T", self.local, "/tree")
        self.assert_client_ok(result, "ncftpget -R")
        self.assert_same_tree(self.server.path("tree"), os.path.join(self.local, "tree"))
        self.assertEqual(tree_times(os.path.join(self.local, "tree")), expected_times)

    def test_put_r_sets_every_time_on_the_server(self):
        source = os.path.join(self.local, "tree")
        make_tree(source, FIFTY_FILES)
        expected_times = date_tree(source)
        result = self.ncftp("ncftpput", "-R", "-m", "/up", source)
        self.assert_client_ok(result, "ncftpput -R")
        self.assert_same_tree(source, self.server.path("up/tree"))
        self.assertEqual(tree_times(self.server.path("up/tree")), expected_times)


if __name__ == "__main__":
    ftpd_harness.main("ncftpget")
