"""Real clients over FTPS against ondrel-ftpd with a throw-away certificate: curl with
--ssl-reqd (list, download and upload byte for byte, over EPSV, PASV and active), lftp
with ftp:ssl-force and ftp:ssl-protect-data (mirrors both ways), and Python's ftplib.
Every data connection must resume the control connection's TLS session by default.
ftplib.FTP_TLS does not resume (its data connections start fresh sessions), so its
protected transfers are refused with 522 unless the server's check is off; a subclass
that passes the control connection's session on, as a resuming client does, stores and
retrieves passive and active. curl 7.87 and 7.88 cannot run active FTPS at all (their
data connection stalls after the accept, a fault of those versions), so their active
case is skipped. The test skips when ondrel-ftpd has no TLS options; each client's
tests skip when it is not installed.

Usage: test_ftps.py --ftpd PATH [unittest arguments]
"""

import ftplib
import os
import re
import shutil
import ssl
import subprocess
import sys
import urllib.parse

import ftpd_harness
from ftpd_harness import HOST, FTPLIB_SOCKET_TIMEOUT_S, InteropTest, make_tree, random_bytes

TRANSFER_LIMIT_S = "60"
_certificate_dir = None


def certificate_files():
    """A self-signed certificate and its key, made once per run with the openssl command."""
    global _certificate_dir
    if _certificate_dir is None:
        import tempfile
        _certificate_dir = tempfile.mkdtemp(prefix="ondrel-ftps-cert-")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                        "/CN=127.0.0.1", "-keyout", os.path.join(_certificate_dir, "key.pem"),
                        "-out", os.path.join(_certificate_dir, "cert.pem")],
                       check=True, capture_output=True, timeout=30)
    return (os.path.join(_certificate_dir, "cert.pem"), os.path.join(_certificate_dir, "key.pem"))


def tls_args():
    cert, key = certificate_files()
    return ["--tls-cert", cert, "--tls-key", key]


class FtpsTest(InteropTest):
    server_args = ()

    extra = []

    def setUp(self):
        self.server_args = tls_args() + self.extra
        super().setUp()
        self.expected = make_tree(self.server.path("src"), {
            "empty.bin": 0, "small.bin": 1000, "big.bin": 3 * 1024 * 1024 + 17})

    def require(self, program):
        if shutil.which(program) is None:
            self.skipTest(f"{program} is not installed")


class CurlFtpsTest(FtpsTest):
    def curl(self, *arguments, mode="epsv"):
        command = ["curl", "--disable", "--silent", "--show-error", "--fail", "--ssl-reqd", "-k",
                   "--ftp-skip-pasv-ip", "--connect-timeout", "10", "--max-time", TRANSFER_LIMIT_S,
                   "--user", f"{self.server.user}:{self.server.password}"]
        if mode == "pasv":
            command.append("--disable-epsv")
        if mode == "active":
            command += ["--ftp-port", HOST]
        return self.run_client(command + list(arguments))

    def url(self, path=""):
        return f"ftp://{HOST}:{self.server.port}/{urllib.parse.quote(path)}"

    def test_list_download_and_upload_in_every_mode(self):
        self.require("curl")
        for mode in ("epsv", "pasv", "active"):
            with self.subTest(mode=mode):
                if mode == "active" and curl_cannot_run_active_tls():
                    self.skipTest("this curl's active FTPS stalls after the accept (7.87, 7.88)")
                listing = self.curl("--list-only", self.url("src/"), mode=mode)
                self.assert_client_ok(listing, "list")
                self.assertEqual(sorted(listing.output.split()), sorted(self.expected))
                for name in self.expected:
                    target = os.path.join(self.local, mode, name)
                    result = self.curl("--create-dirs", "--output", target,
                                       self.url("src/" + name), mode=mode)
                    self.assert_client_ok(result, f"download {name}")
                    self.assert_same_file(self.server.path("src/" + name), target)
                    uploaded = self.curl("-T", target, self.url(f"up-{mode}-{name}"), mode=mode)
                    self.assert_client_ok(uploaded, f"upload {name}")
                    self.assert_same_file(target, self.server.path(f"up-{mode}-{name}"))


class LftpFtpsTest(FtpsTest):
    def test_mirror_down_and_up_with_protected_data(self):
        self.require("lftp")
        settings = ("set ftp:ssl-force true; set ftp:ssl-protect-data true; "
                    "set ssl:verify-certificate no; set net:max-retries 1; "
                    "set net:timeout 20; set cmd:fail-exit true")
        script = (f"{settings}; open -u {self.server.user},{self.server.password} "
                  f"-p {self.server.port} {HOST}; mirror src down; mirror -R down up; bye")
        result = self.run_client(["lftp", "-c", script])
        self.assert_client_ok(result, "lftp mirror")
        self.assert_same_tree(self.server.path("src"), os.path.join(self.local, "down"))
        self.assert_same_tree(self.server.path("src"), self.server.path("up"))


class ResumingFtpTls(ftplib.FTP_TLS):
    """FTP_TLS whose data connections resume the control connection's TLS session."""

    def ntransfercmd(self, cmd, rest=None):
        conn, size = ftplib.FTP.ntransfercmd(self, cmd, rest)
        conn = self.context.wrap_socket(conn, server_hostname=self.host,
                                        session=self.sock.session)
        return conn, size


class FtplibFtpsTest(FtpsTest):
    def connect(self, kind=ftplib.FTP_TLS, passive=True):
        context = ssl.create_default_context()
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        ftp = kind(context=context, timeout=FTPLIB_SOCKET_TIMEOUT_S)
        ftp.trust_server_pasv_ipv4_address = False
        ftp.connect(HOST, self.server.port)
        ftp.login(self.server.user, self.server.password)  # AUTH TLS first, by FTP_TLS
        ftp.prot_p()
        ftp.set_pasv(passive)
        self.addCleanup(ftp.close)
        return ftp

    def test_retrieve_and_store_resuming_the_session(self):
        for passive in (True, False):
            with self.subTest(passive=passive):
                ftp = self.connect(kind=ResumingFtpTls, passive=passive)
                content = random_bytes(2 * 1024 * 1024 + 3, seed=int(passive))
                name = f"stored-{int(passive)}.bin"
                ftp.storbinary(f"STOR {name}", _Reader(content))
                with open(self.server.path(name), "rb") as stored:
                    self.assertEqual(stored.read(), content)
                received = bytearray()
                ftp.retrbinary(f"RETR {name}", received.extend)
                self.assertEqual(bytes(received), content)
                ftp.cwd("/src")
                self.assertEqual(sorted(ftp.nlst()), sorted(self.expected))  # a protected listing
                ftp.cwd("/")

    def test_data_connection_without_resumption_is_refused(self):
        ftp = self.connect()
        with self.assertRaises(ftplib.error_perm) as raised:
            ftp.retrbinary("RETR src/small.bin", lambda _: None)
        self.assertTrue(str(raised.exception).startswith("522"), str(raised.exception))
        # The refusal ends the transfer only: the session goes on.
        self.assertTrue(ftp.voidcmd("NOOP").startswith("200"))


class FtplibWithoutReuseCheckTest(FtpsTest):
    def setUp(self):
        option = reuse_check_option()
        if option is None:
            self.skipTest("ondrel-ftpd has no option that turns the session check off")
        self.extra = [option]
        super().setUp()

    def test_data_connection_without_resumption_is_accepted(self):
        ftp = FtplibFtpsTest.connect(self)
        received = bytearray()
        ftp.retrbinary("RETR src/big.bin", received.extend)
        with open(self.server.path("src/big.bin"), "rb") as original:
            self.assertEqual(bytes(received), original.read())


class _Reader:
    def __init__(self, content):
        self.content = content
        self.position = 0

    def read(self, count):
        piece = self.content[self.position:self.position + count]
        self.position += len(piece)
        return piece


def help_text(ftpd):
    done = subprocess.run([ftpd, "--help"], capture_output=True, text=True, timeout=30)
    return done.stdout + done.stderr


def has_tls_options(ftpd):
    return "--tls-cert" in help_text(ftpd)


def reuse_check_option():
    """The ondrel-ftpd option that lets data connections skip the session check, if any."""
    found = re.search(r"(--[\w-]*reuse[\w-]*)", help_text(ftpd_harness.options().ftpd))
    return found.group(1) if found else None


def curl_cannot_run_active_tls():
    done = subprocess.run(["curl", "--version"], capture_output=True, text=True, timeout=30)
    found = re.match(r"curl (\d+)\.(\d+)", done.stdout)
    return found is not None and (int(found.group(1)), int(found.group(2))) in ((7, 87), (7, 88))


if __name__ == "__main__":
    ftpd = next((sys.argv[i + 1] for i, a in enumerate(sys.argv[:-1]) if a == "--ftpd"), None)
    if ftpd is not None and os.access(ftpd, os.X_OK) and not has_tls_options(ftpd):
        print("ondrel-ftpd has no --tls-cert option yet: skipped")
        sys.exit(ftpd_harness.SKIPPED)
    if shutil.which("openssl") is None:
        print("openssl is not installed: skipped (.ci/run installs it)")
        sys.exit(ftpd_harness.SKIPPED)
    ftpd_harness.main()
