"""basic-ftp, the Node.js client, against ondrel-ftpd: list() of a folder (through the
server's machine listing, with each entry's time), lastMod() (MDTM), ensureDir() of a
path of new folders, and a download. The module is not a Debian package and is never
fetched here: the test runs only when node already resolves "basic-ftp" (from the
working folder, NODE_PATH or the user's node folders), and is skipped otherwise.

Usage: test_basic_ftp.py --ftpd PATH [unittest arguments]
"""

import json
import os
import shutil
import subprocess
import sys

import ftpd_harness
from ftpd_harness import HOST, InteropTest, make_tree, set_utc_time

# One session doing every step, printing what it found as one JSON object.
CLIENT_SCRIPT = r"""
const ftp = require(process.env.BASIC_FTP_MODULE);
(async () => {
  const client = new ftp.Client(15000);
  const found = {};
  try {
    await client.access({host: process.env.FTP_HOST, port: Number(process.env.FTP_PORT),
                         user: process.env.FTP_USER, password: process.env.FTP_PASSWORD});
    found.features = [...(await client.features()).keys()];
    found.list = (await client.list("/tree")).map(entry => ({
      name: entry.name, size: entry.size, isDirectory: entry.isDirectory,
      modifiedAt: entry.modifiedAt ? entry.modifiedAt.toISOString() : null}));
    found.lastMod = (await client.lastMod("/tree/dated.bin")).toISOString();
    await client.ensureDir("/made/x/y");
    found.pwd = await client.pwd();
    await client.downloadTo(process.env.DOWNLOAD_TO, "/tree/dated.bin");
  } catch (error) {
    found.error = String(error && error.message);
    process.exitCode = 1;
  }
  client.close();
  console.log(JSON.stringify(found));
})();
"""


def resolve_basic_ftp():
    """The path node resolves "basic-ftp" to, or None."""
    if shutil.which("node") is None:
        return None
    done = subprocess.run(["node", "-p", "require.resolve('basic-ftp')"], capture_output=True,
                          text=True, timeout=30, stdin=subprocess.DEVNULL)
    return done.stdout.strip() if done.returncode == 0 and done.stdout.strip() else None


class BasicFtpTest(InteropTest):
    def test_list_last_mod_ensure_dir_and_download(self):
        make_tree(self.server.path("tree"), {"dated.bin": 4097, "other.txt": 12})
        os.makedirs(self.server.path("tree/folder"))
        set_utc_time(self.server.path("tree/dated.bin"), "20190305102030")
        set_utc_time(self.server.path("tree/other.txt"), "20240229235958")
        script = os.path.join(self.work, "client.js")
        with open(script, "w") as f:
            f.write(CLIENT_SCRIPT)
        download = os.path.join(self.local, "dated.bin")
        result = self.run_client(["node", script], extra_env={
            "BASIC_FTP_MODULE": MODULE, "FTP_HOST": HOST, "FTP_PORT": str(self.server.port),
            "FTP_USER": self.server.user, "FTP_PASSWORD": self.server.password,
            "DOWNLOAD_TO": download})
        self.assert_client_ok(result, "basic-ftp")
        found = json.loads(result.output.strip().splitlines()[-1])
        self.assertLessEqual({"MLST", "MDTM", "EPSV", "MFMT", "SIZE"}, set(found["features"]))
        listed = {entry["name"]: entry for entry in found["list"]}
        self.assertEqual(set(listed), {"dated.bin", "other.txt", "folder"})
        self.assertEqual((listed["dated.bin"]["size"], listed["dated.bin"]["modifiedAt"]),
                         (4097, "2019-03-05T10:20:30.000Z"))
        self.assertEqual(listed["other.txt"]["modifiedAt"], "2024-02-29T23:59:58.000Z")
        self.assertTrue(listed["folder"]["isDirectory"])
        self.assertEqual(found["lastMod"], "2019-03-05T10:20:30.000Z")
        self.assertTrue(os.path.isdir(self.server.path("made/x/y")))
        self.assertEqual(found["pwd"].rstrip("/"), "/made/x/y")
        self.assert_same_file(self.server.path("tree/dated.bin"), download)


MODULE = None

if __name__ == "__main__":
    MODULE = resolve_basic_ftp()
    if MODULE is None:
        print("node does not resolve basic-ftp (not a Debian package, never fetched by the "
              "tests): skipped")
        sys.exit(ftpd_harness.SKIPPED)
    ftpd_harness.main("node")
