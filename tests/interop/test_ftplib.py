"""Python's ftplib against ondrel-ftpd: retrievals and stores in image and ASCII mode,
passive and active, listings by LIST and NLST, and restarts of both directions with
REST. Every file that crosses is compared byte for byte.

Usage: test_ftplib.py --ftpd PATH [unittest arguments]
"""

import io

import ftpd_harness
from ftpd_harness import InteropTest, linux_text, make_tree, random_bytes


class FtplibTest(InteropTest):
    def setUp(self):
        super().setUp()
        self.expected = make_tree(self.server.path("src"))

    def retrieve(self, ftp, name, rest=None):
        buffer = io.BytesIO()
        ftp.retrbinary(f"RETR {name}", buffer.write, rest=rest)
        return buffer.getvalue()

    def read_server_file(self, relative):
        with open(self.server.path(relative), "rb") as f:
            return f.read()

    def test_image_retrieval_of_every_file(self):
        for passive in (True, False):
            with self.subTest(passive=passive):
                ftp = self.connect_ftplib(passive)
                for relative in self.expected:
                    got = self.retrieve(ftp, "/src/" + relative)
                    self.assertEqual(got, self.read_server_file("src/" + relative), relative)
                ftp.quit()

    def test_image_store_then_retrieve_round_trip(self):
        for passive in (True, False):
            with self.subTest(passive=passive):
                ftp = self.connect_ftplib(passive)
                folder = "up_passive" if passive else "up_active"
                ftp.mkd(folder)
                for index, size in enumerate((0, 1, 4095, 4096, 40000, 2 * 1024 * 1024 + 3)):
                    data = random_bytes(size, 100 + index)
                    name = f"{folder}/file{index}.bin"
                    ftp.storbinary(f"STOR {name}", io.BytesIO(data))
                    self.assertEqual(self.read_server_file(name), data, name)
                    self.assertEqual(ftp.size(name), size)
                    self.assertEqual(self.retrieve(ftp, name), data, name)
                ftp.quit()

    def test_ascii_retrieval_and_store(self):
        text_lf = linux_text()
        with open(self.server.path("text.txt"), "wb") as f:
            f.write(text_lf)
        for passive in (True, False):
            with self.subTest(passive=passive):
                ftp = self.connect_ftplib(passive)
                lines = []
                ftp.retrlines("RETR text.txt", lines.append)
                # Compared as bytes: a failing comparison of long line lists takes minutes.
                self.assertEqual("\n".join(lines).encode() + b"\n", text_lf)
                # On the wire every LF goes as CR LF; a CR LF file goes as it is.
                ftp.voidcmd("TYPE A")
                self.assertEqual(self.raw_ascii(ftp, "RETR text.txt"),
                                 text_lf.replace(b"\n", b"\r\n"))
                plain = b"".join(b"row %d\r\n" % i for i in range(3000))
                with open(self.server.path("plain.txt"), "wb") as f:
                    f.write(plain)
                self.assertEqual(self.raw_ascii(ftp, "RETR plain.txt"), plain)
                # A restart counts file bytes: here the start of line 1000.
                offset = text_lf.index(b"line 1000\t")
                self.assertEqual(self.raw_ascii(ftp, "RETR text.txt", rest=offset),
                                 text_lf[offset:].replace(b"\n", b"\r\n"))
                # storlines sends CR LF line ends; the server stores the Linux text.
                ftp.storlines("STOR stored.txt", io.BytesIO(text_lf))
                self.assertEqual(self.read_server_file("stored.txt"), text_lf)
                ftp.quit()

    def raw_ascii(self, ftp, command, rest=None):
        with ftp.transfercmd(command, rest) as data:
            received = b"".join(iter(lambda: data.recv(65536), b""))
        ftp.voidresp()
        return received

    def test_listings(self):
        for passive in (True, False):
            with self.subTest(passive=passive):
                ftp = self.connect_ftplib(passive)
                # Names of the current directory, directories with a trailing slash; a
                # directory named as the argument is one name, not its contents.
                ftp.cwd("/src")
                self.assertEqual(set(ftp.nlst()), {"empty.bin", "one.bin", "block.bin",
                                                   "block_plus.bin", "odd size.bin", "sub/"})
                self.assertEqual(ftp.nlst("sub"), ["sub/"])
                ftp.cwd("/")
                lines = []
                ftp.retrlines("LIST src/sub/deeper", lines.append)
                entries = {}
                for line in lines:
                    fields = line.split(None, 8)
                    if len(fields) == 9 and fields[8] not in (".", ".."):
                        entries[fields[8]] = (fields[0][0], int(fields[4]))
                self.assertEqual(entries, {"big.bin": ("-", 3 * 1024 * 1024 + 17),
                                           "small.txt": ("-", 100)})
                ftp.quit()

    def test_restarted_retrieval_and_store(self):
        whole = self.read_server_file("src/sub/deeper/big.bin")
        for passive in (True, False):
            with self.subTest(passive=passive):
                ftp = self.connect_ftplib(passive)
                for offset in (1, 4096, 1000001, len(whole) - 1, len(whole)):
                    got = self.retrieve(ftp, "src/sub/deeper/big.bin", rest=offset)
                    self.assertEqual(got, whole[offset:], offset)
                # A store cut short, then restarted where the server's copy ends.
                name = "resumed_passive.bin" if passive else "resumed_active.bin"
                first = 1234567
                ftp.storbinary(f"STOR {name}", io.BytesIO(whole[:first]))
                self.assertEqual(ftp.size(name), first)
                ftp.storbinary(f"STOR {name}", io.BytesIO(whole[first:]), rest=first)
                self.assertEqual(self.read_server_file(name), whole)
                ftp.quit()


if __name__ == "__main__":
    ftpd_harness.main()
