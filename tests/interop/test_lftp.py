"""lftp against ondrel-ftpd: mirror of a small tree from the server and mirror -R of one
to it, in passive and in active mode, each keeping the files' times to the second (read
from the server's machine listings and MDTM, set with MFMT); chmod, ls with options
before a path, and the date of an old file. It is always opened on 127.0.0.1 with the
server's port and told to use the control connection's address for passive data
connections. Every file of both trees is compared byte for byte.

Usage: test_lftp.py --ftpd PATH [unittest arguments]
"""

import os
import time

import ftpd_harness
from ftpd_harness import HOST, InteropTest, date_tree, make_tree, set_utc_time, tree_times

# Bounded retries and time-outs, no TLS, no settings of the machine's user.
COMMON_SETTINGS = [
    "set cmd:fail-exit yes",
    "set net:timeout 15",
    "set net:max-retries 2",
    "set net:reconnect-interval-base 1",
    "set net:reconnect-interval-max 2",
    "set ftp:ssl-allow no",
    "set ftp:ignore-pasv-address yes",
    "set ftp:prefer-epsv no",
    "set xfer:clobber yes",
]


class LftpTest(InteropTest):
    def lftp(self, passive, commands, extra_env=None):
        script = COMMON_SETTINGS + [
            f"set ftp:passive-mode {'on' if passive else 'off'}",
            f"open -p {self.server.port} {HOST}",
        ] + commands + ["bye"]
        # The account goes in through standard input, never on the command line.
        login = f"user {self.server.user} {self.server.password}"
        script.insert(script.index(f"open -p {self.server.port} {HOST}") + 1, login)
        return self.run_client(["lftp", "--norc", "-f", "/dev/stdin"], input_text="\n".join(script) + "\n",
                               extra_env=extra_env)

    def test_mirror_from_the_server(self):
        make_tree(self.server.path("tree"))
        for passive in (True, False):
            with self.subTest(passive=passive):
                target = os.path.join(self.local, "passive" if passive else "active")
                result = self.lftp(passive, [f'mirror --no-perms /tree "{target}"'])
                self.assert_client_ok(result, "mirror")
                self.assert_same_tree(self.server.path("tree"), target)

    def test_mirror_to_the_server(self):
        source = os.path.join(self.local, "tree")
        make_tree(source)
        for passive in (True, False):
            with self.subTest(passive=passive):
                folder = "up_passive" if passive else "up_active"
                result = self.lftp(passive, [f'mirror -R --no-perms "{source}" /{folder}'])
                self.assert_client_ok(result, "mirror -R")
                self.assert_same_tree(source, self.server.path(folder))

    def test_mirror_keeps_the_times_of_the_server(self):
        make_tree(self.server.path("tree"))
        expected_times = date_tree(self.server.path("tree"))
        target = os.path.join(self.local, "tree")
        result = self.lftp(True, [f'mirror --no-perms /tree "{target}"'])
        self.assert_client_ok(result, "mirror")
        self.assert_same_tree(self.server.path("tree"), target)
        self.assertEqual(tree_times(target), expected_times)

    def test_mirror_r_sets_the_times_on_the_server(self):
        source = os.path.join(self.local, "tree")
        make_tree(source)
        expected_times = date_tree(source)
        result = self.lftp(True, [f'mirror -R --no-perms "{source}" /up'])
        self.assert_client_ok(result, "mirror -R")
        self.assert_same_tree(source, self.server.path("up"))
        self.assertEqual(tree_times(self.server.path("up")), expected_times)

    def test_cls_shows_the_time_of_day_of_an_old_file(self):
        with open(self.server.path("old.txt"), "w") as f:
            f.write("old\n")
        set_utc_time(self.server.path("old.txt"), "20190305102030")
        # lftp shows times in its own time zone.
        result = self.lftp(True, ["cls -l --time-style=%Y-%m-%dT%H:%M:%S old.txt"],
                           extra_env={"TZ": "UTC"})
        self.assert_client_ok(result, "cls")
        self.assertIn(" 2019-03-05T10:20:30 old.txt", result.output)

    def test_chmod_changes_the_mode_on_the_server(self):
        with open(self.server.path("a.txt"), "w") as f:
            f.write("alpha\n")
        os.chmod(self.server.path("a.txt"), 0o644)
        result = self.lftp(True, ["chmod 600 a.txt"])
        self.assert_client_ok(result, "chmod")
        self.assertEqual(os.stat(self.server.path("a.txt")).st_mode & 0o7777, 0o600)
        # A SITE command the server does not carry out is answered as such, not with success.
        result = self.lftp(True, ["site utime 20190305102000 a.txt"])
        self.assertIn("500 'SITE utime': command not understood.", result.output)

    def test_ls_with_options_lists_the_path_after_them(self):
        make_tree(self.server.path("tree"))
        os.makedirs(self.server.path("sub"))
        with open(self.server.path("sub/inner.txt"), "w") as f:
            f.write("x\n")
        result = self.lftp(True, ["ls -l sub"])
        self.assert_client_ok(result, "ls -l sub")
        names = [line.split()[-1] for line in result.output.splitlines() if line.strip()]
        self.assertEqual(names, ["inner.txt"], result.output)

    def test_an_old_file_is_dated_in_its_own_year(self):
        path = self.server.path("old.txt")
        with open(path, "w") as f:
            f.write("old\n")
        stamp = time.mktime((2019, 3, 5, 10, 20, 0, 0, 0, -1))
        os.utime(path, (stamp, stamp))
        result = self.lftp(True, ["cls -l --time-style=%Y-%m-%d old.txt"])
        self.assert_client_ok(result, "cls")
        self.assertIn(" 2019-03-05 old.txt", result.output)


if __name__ == "__main__":
    ftpd_harness.main("lftp")
