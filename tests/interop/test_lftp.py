"""lftp against ondrel-ftpd: mirror of a small tree from the server and mirror -R of one
to it, in passive and in active mode. lftp parses the server's Unix-style listings to
walk the tree. It is always opened on 127.0.0.1 with the server's port and told to use
the control connection's address for passive data connections. Every file of both
trees is compared byte for byte.

Usage: test_lftp.py --ftpd PATH [unittest arguments]
"""

import os

import ftpd_harness
from ftpd_harness import HOST, InteropTest, make_tree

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
    def lftp(self, passive, commands):
        script = COMMON_SETTINGS + [
            f"set ftp:passive-mode {'on' if passive else 'off'}",
            f"open -p {self.server.port} {HOST}",
        ] + commands + ["bye"]
        # The account goes in through standard input, never on the command line.
        login = f"user {self.server.user} {self.server.password}"
        script.insert(script.index(f"open -p {self.server.port} {HOST}") + 1, login)
        return self.run_client(["lftp", "--norc", "-f", "/dev/stdin"], input_text="\n".join(script) + "\n")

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


if __name__ == "__main__":
    ftpd_harness.main("lftp")
