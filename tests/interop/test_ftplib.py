"""Python's ftplib against ondrel-ftpd: retrievals and stores in image and ASCII mode,
passive and active, listings by LIST and NLST, and restarts of both directions with
REST. Every file that crosses is compared byte for byte. Then the extensions as ftplib
reaches them: FEAT, mlsd() over a tree with its facts and a chosen set of them, MLST,
MDTM and MFMT, and MFMT refused by a read-only server.

Usage: test_ftplib.py --ftpd PATH [unittest arguments]
"""

import ftplib
import io
import os

import ftpd_harness
from ftpd_harness import (TREE_LAYOUT, InteropTest, date_tree, linux_text, make_tree,
                          random_bytes, set_utc_time, utc_time_of)

MLST_FACTS = {"type", "size", "modify", "perm", "unix.mode"}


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


class FtplibExtensionTest(InteropTest):
    def setUp(self):
        super().setUp()
        make_tree(self.server.path("src"))
        self.times = date_tree(self.server.path("src"))

    def test_feat_lists_the_extensions(self):
        ftp = self.connect_ftplib()
        reply = ftp.sendcmd("FEAT")
        lines = reply.split("\n")
        self.assertTrue(lines[0].startswith("211-"), reply)
        self.assertEqual(lines[-1], "211 End", reply)
        features = {line.split()[0]: line.strip() for line in lines[1:-1]}
        self.assertTrue(all(line.startswith(" ") for line in lines[1:-1]), reply)
        self.assertEqual(set(features), {"EPRT", "EPSV", "MDTM", "MFMT", "MLST", "REST", "SIZE",
                                         "TVFS", "UTF8"}, reply)
        self.assertEqual(features["REST"], "REST STREAM")
        listed = features["MLST"].split(None, 1)[1].rstrip(";").split(";")
        self.assertEqual({fact.rstrip("*") for fact in listed}, MLST_FACTS, reply)
        self.assertEqual(ftp.sendcmd("OPTS UTF8 ON")[:3], "200")
        self.assertEqual(ftp.sendcmd("CLNT interop test")[:3], "200")
        ftp.quit()

    def walk_mlsd(self, ftp, folder, found):
        """Relative path (below src) -> facts, of every entry below folder, through mlsd()."""
        for name, facts in ftp.mlsd(folder):
            if facts["type"] in ("cdir", "pdir"):
                continue
            path = f"{folder}/{name}"
            found[os.path.relpath(path, "/src")] = facts
            if facts["type"] == "dir":
                self.walk_mlsd(ftp, path, found)
        return found

    def test_mlsd_lists_the_tree_with_its_facts(self):
        for passive in (True, False):
            with self.subTest(passive=passive):
                ftp = self.connect_ftplib(passive)
                found = self.walk_mlsd(ftp, "/src", {})
                files = {path: facts for path, facts in found.items() if facts["type"] == "file"}
                self.assertEqual({path: int(facts["size"]) for path, facts in files.items()},
                                 TREE_LAYOUT)
                self.assertEqual({path: facts["modify"][:14] for path, facts in files.items()},
                                 self.times)
                self.assertEqual({path for path, facts in found.items() if facts["type"] == "dir"},
                                 {"sub", "sub/deeper"})
                for path, facts in found.items():
                    # A folder's size means nothing, so a server may leave it out.
                    wanted = MLST_FACTS if facts["type"] == "file" else MLST_FACTS - {"size"}
                    self.assertLessEqual(wanted, set(facts), path)
                    mode = os.stat(self.server.path("src/" + path)).st_mode & 0o7777
                    self.assertEqual(int(facts["unix.mode"], 8), mode, path)
                    wanted = {"r"} if facts["type"] == "file" else {"e", "l"}
                    self.assertLessEqual(wanted, set(facts["perm"]), path)
                ftp.quit()

    def test_mlsd_gives_the_chosen_facts_only(self):
        ftp = self.connect_ftplib()
        # ftplib chooses the facts with OPTS MLST before the listing.
        for chosen in (["type", "size"], ["modify"], ["type", "unix.mode", "perm"]):
            with self.subTest(chosen=chosen):
                entries = dict(ftp.mlsd("/src/sub/deeper", facts=chosen))
                self.assertEqual(set(entries) - {".", ".."}, {"big.bin", "small.txt"})
                for name, facts in entries.items():
                    if facts.get("type", "file") == "file":
                        self.assertEqual(set(facts), set(chosen), name)
                    else:
                        self.assertLessEqual(set(chosen) - {"size"}, set(facts), name)
                        self.assertLessEqual(set(facts), set(chosen), name)
        ftp.quit()

    def test_a_utf8_name_is_listed_and_dated_as_stored(self):
        name = "caf\u00e9 \u00fcber.txt"
        with open(self.server.path(name), "wb") as f:
            f.write(b"utf-8\n")
        set_utc_time(self.server.path(name), "20190305102030")
        ftp = self.connect_ftplib()
        self.assertEqual(ftp.sendcmd("OPTS UTF8 ON")[:3], "200")
        entries = dict(ftp.mlsd("/"))
        self.assertEqual(entries[name]["size"], "6")
        self.assertEqual(entries[name]["modify"][:14], "20190305102030")
        self.assertEqual(ftp.sendcmd(f"MDTM {name}"), "213 20190305102030")
        ftp.quit()

    def test_mlst_describes_one_entry_on_the_control_connection(self):
        ftp = self.connect_ftplib()
        reply = ftp.sendcmd("MLST /src/sub/deeper/small.txt")
        lines = reply.split("\n")
        self.assertTrue(lines[0].startswith("250-"), reply)
        self.assertTrue(lines[-1].startswith("250"), reply)
        self.assertEqual(len(lines), 3, reply)
        facts_text, name = lines[1].lstrip(" ").split(" ", 1)
        self.assertTrue(name.endswith("small.txt"), reply)
        facts = dict(fact.split("=", 1) for fact in facts_text.rstrip(";").split(";"))
        self.assertEqual((facts["type"], facts["size"], facts["modify"][:14]),
                         ("file", "100", self.times["sub/deeper/small.txt"]), reply)
        ftp.quit()

    def test_mdtm_answers_in_utc_and_refuses_what_is_no_file(self):
        ftp = self.connect_ftplib()
        set_utc_time(self.server.path("src/one.bin"), "20190305102030")
        self.assertEqual(ftp.sendcmd("MDTM /src/one.bin"), "213 20190305102030")
        self.assertEqual(ftp.sendcmd("MDTM src/odd size.bin"),
                         "213 " + self.times["odd size.bin"])
        for missing in ("src/sub", "src/no such file", "/src/sub/deeper/"):
            with self.subTest(missing=missing):
                with self.assertRaises(ftplib.error_perm) as refused:
                    ftp.sendcmd(f"MDTM {missing}")
                self.assertTrue(str(refused.exception).startswith("550"), refused.exception)
        ftp.quit()

    def test_mfmt_sets_the_time_that_mdtm_then_answers(self):
        ftp = self.connect_ftplib()
        reply = ftp.sendcmd("MFMT 20200102030405 src/one.bin")
        self.assertTrue(reply.startswith("213 "), reply)
        self.assertIn("20200102030405", reply)
        self.assertEqual(utc_time_of(self.server.path("src/one.bin")), "20200102030405")
        self.assertEqual(ftp.sendcmd("MDTM src/one.bin"), "213 20200102030405")
        with self.assertRaises(ftplib.error_perm):
            ftp.sendcmd("MFMT 20200102030405 src/no such file")
        ftp.quit()


class FtplibReadOnlyTest(InteropTest):
    server_args = ("--read-only",)

    def test_mfmt_is_refused_and_the_time_kept(self):
        with open(self.server.path("kept.txt"), "wb") as f:
            f.write(b"kept\n")
        set_utc_time(self.server.path("kept.txt"), "20190305102030")
        ftp = self.connect_ftplib()
        with self.assertRaises(ftplib.error_perm) as refused:
            ftp.sendcmd("MFMT 20200102030405 kept.txt")
        self.assertTrue(str(refused.exception).startswith("550"), refused.exception)
        self.assertEqual(utc_time_of(self.server.path("kept.txt")), "20190305102030")
        self.assertEqual(ftp.sendcmd("MDTM kept.txt"), "213 20190305102030")
        ftp.quit()


if __name__ == "__main__":
    ftpd_harness.main()
