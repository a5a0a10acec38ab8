"""Python's ftplib aborting a large retrieval against ondrel-ftpd. ftplib sends ABOR as TCP
urgent data, so the server must read the urgent byte as part of the line: the abort is
answered (426, then 226 for the ended transfer) and the session goes on, in passive and
active mode alike.

Usage: test_ftplib_abort.py --ftpd PATH [unittest arguments]
"""

import ftpd_harness
from ftpd_harness import InteropTest

LARGE_FILE_BYTES = 64 * 1024 * 1024  # far more than the socket buffers can hold
READ_BEFORE_ABORT_BYTES = 256 * 1024


class FtplibAbortTest(InteropTest):
    def setUp(self):
        super().setUp()
        block = bytes(range(256)) * 4096
        with open(self.server.path("large.bin"), "wb") as f:
            for _ in range(LARGE_FILE_BYTES // len(block)):
                f.write(block)

    def test_abort_during_a_large_retrieval_is_answered_and_the_session_goes_on(self):
        for passive in (True, False):
            with self.subTest(passive=passive):
                ftp = self.connect_ftplib(passive)
                ftp.voidcmd("TYPE I")
                data = ftp.transfercmd("RETR large.bin")
                received = 0
                while received < READ_BEFORE_ABORT_BYTES:
                    chunk = data.recv(65536)
                    self.assertTrue(chunk, "the data connection ended before the abort")
                    received += len(chunk)
                reply = ftp.abort()
                data.close()
                self.assertTrue(reply.startswith("426"), reply)
                self.assertTrue(ftp.voidresp().startswith("226"))
                self.assertTrue(ftp.voidcmd("NOOP").startswith("200"))
                self.assertEqual(ftp.size("large.bin"), LARGE_FILE_BYTES)
                ftp.quit()


if __name__ == "__main__":
    ftpd_harness.main()
