"""scripts/fetch-engine.sh against a local HTTP server that stands in for the storage base.

The server (python3 -m http.server on 127.0.0.1) serves archives this test makes. Their
libflutter_engine.so is a few bytes of text naming the archive, never run; the bundle is
checked for exactly those bytes, so each case shows which URL the script asked for.
"""

import os
import shutil
import socket
import stat
import subprocess
import tempfile
import unittest
import zipfile

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "fetch-engine.sh")
LIBRARY = "libflutter_engine.so"
STANDIN = b"the stand-in"

REV = "1e9a811bf8e70466596bcf0ea3a8b5adb5f17f7f"
STAMPED = "c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4"
REALM = "flutter_archives_v2"
NOT_THERE = "0000000000000000000000000000000000000000"
NOT_ZIP = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
NO_LIBRARY = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"
DAMAGED = "dddddddddddddddddddddddddddddddddddddddd"


def archive_path(root, revision, realm=""):
    parts = [root] + ([realm] if realm else []) + [
        "flutter_infra_release", "flutter", revision, "linux-x64", "linux-x64-embedder.zip"]
    path = os.path.join(*parts)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    return path


def make_zip(path, members):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in members.items():
            archive.writestr(name, data)


def engine_bytes(label):
    return f"not an engine: {label}\n".encode() * 64


def make_sdk(root, name, files):
    sdk = os.path.join(root, name)
    for relative, text in files.items():
        path = os.path.join(sdk, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as file:
            file.write(text)
    return sdk


class FetchEngineTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="tarnwick-fetch-")
        served = os.path.join(cls.dir, "served")
        for revision, realm in ((REV, ""), (STAMPED, ""), (REV, REALM)):
            make_zip(archive_path(served, revision, realm),
                     {LIBRARY: engine_bytes(f"{realm}/{revision}"), "notes.txt": b"not for the bundle"})
        with open(archive_path(served, NOT_ZIP), "w") as file:
            file.write("<html><body>an error page, not an archive</body></html>\n")
        make_zip(archive_path(served, NO_LIBRARY), {"notes.txt": b"no library here"})
        damaged = archive_path(served, DAMAGED)
        make_zip(damaged, {LIBRARY: engine_bytes("damaged")})
        with open(damaged, "r+b") as file:
            file.seek(30 + len(LIBRARY) + 4)  # into the compressed data, past the member's header
            file.write(b"\xff" * 4)

        # Port 0: the server takes a free port and names it on its first line.
        cls.server = subprocess.Popen(
            ["python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", served],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = cls.server.stdout.readline()
        if "port" not in line:
            cls.tearDownClass()
            raise RuntimeError(f"http.server did not start: {line!r}")
        port = int(line.split(" port ")[1].split()[0])
        cls.base = f"http://127.0.0.1:{port}"

        sdks = os.path.join(cls.dir, "sdks")
        cls.sdk_version = make_sdk(sdks, "version", {"bin/internal/engine.version": REV + "\n"})
        cls.sdk_stamp = make_sdk(sdks, "stamp", {"bin/internal/engine.version": REV + "\n",
                                                 "bin/cache/engine.stamp": STAMPED + "\n"})
        cls.sdk_realm = make_sdk(sdks, "realm", {"bin/internal/engine.version": REV + "\n",
                                                 "bin/internal/engine.realm": REALM + "\n"})
        cls.sdk_blank_realm = make_sdk(sdks, "blank-realm", {"bin/internal/engine.version": REV + "\n",
                                                             "bin/internal/engine.realm": "\n"})
        cls.sdk_empty = make_sdk(sdks, "empty", {"bin/flutter": "#!/bin/sh\n"})

    @classmethod
    def tearDownClass(cls):
        cls.server.kill()
        cls.server.wait()
        cls.server.stdout.close()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def fetch(self, *args, base=None):
        """Runs the script on a fresh bundle that holds the stand-in; gives the run and the bundle."""
        bundle = tempfile.mkdtemp(dir=self.dir, prefix="bundle-")
        with open(os.path.join(bundle, LIBRARY), "wb") as file:
            file.write(STANDIN)
        env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
        env["FLUTTER_STORAGE_BASE_URL"] = base or self.base
        done = subprocess.run(["bash", SCRIPT, *args, "--bundle", bundle], env=env,
                              capture_output=True, text=True, timeout=60)
        return done, bundle

    def test_fetches_the_library_of_the_revision_named(self):
        cases = [
            ("--revision", ["--revision", REV], f"/{REV}"),
            ("engine.version", ["--sdk", self.sdk_version], f"/{REV}"),
            ("engine.stamp wins over engine.version", ["--sdk", self.sdk_stamp], f"/{STAMPED}"),
            ("realm after the storage base", ["--sdk", self.sdk_realm], f"{REALM}/{REV}"),
            ("blank realm file", ["--sdk", self.sdk_blank_realm], f"/{REV}"),
            ("base with a trailing slash", ["--revision", REV], f"/{REV}"),
        ]
        for name, args, label in cases:
            with self.subTest(name):
                base = self.base + "/" if "trailing" in name else None
                done, bundle = self.fetch(*args, base=base)
                self.assertEqual(done.returncode, 0, done.stderr)
                with open(os.path.join(bundle, LIBRARY), "rb") as file:
                    self.assertEqual(file.read(), engine_bytes(label))
                self.assertTrue(os.stat(os.path.join(bundle, LIBRARY)).st_mode & stat.S_IXUSR)
                self.assertEqual(sorted(os.listdir(bundle)), [LIBRARY], "only the library is extracted")

    def test_failures_leave_the_bundle_as_it_was(self):
        cases = [
            ("revision without an archive", ["--revision", NOT_THERE], 1, f"revision {NOT_THERE}", "HTTP 404"),
            ("not an archive", ["--revision", NOT_ZIP], 1, "is not a zip archive", NOT_ZIP),
            ("archive without the library", ["--revision", NO_LIBRARY], 1, f"holds no {LIBRARY}", NO_LIBRARY),
            ("damaged archive", ["--revision", DAMAGED], 1, "damaged archive", DAMAGED),
            ("SDK without a revision", ["--sdk", self.sdk_empty], 1, "neither bin/cache/engine.stamp", ""),
            ("revision that climbs the path", ["--revision", "../../etc"], 1, "not an engine revision", ""),
            ("both --sdk and --revision", ["--sdk", self.sdk_version, "--revision", REV], 2, "usage", ""),
            ("neither", [], 2, "usage", ""),
        ]
        for name, args, status, message, more in cases:
            with self.subTest(name):
                done, bundle = self.fetch(*args)
                self.assertEqual(done.returncode, status, done.stdout + done.stderr)
                self.assertIn(message, done.stderr)
                self.assertIn(more, done.stderr)
                self.assertEqual(sorted(os.listdir(bundle)), [LIBRARY])
                with open(os.path.join(bundle, LIBRARY), "rb") as file:
                    self.assertEqual(file.read(), STANDIN)

    def test_unreachable_storage_is_an_error(self):
        with socket.socket() as unused:
            unused.bind(("127.0.0.1", 0))
            closed = unused.getsockname()[1]
        done, bundle = self.fetch("--revision", REV, base=f"http://127.0.0.1:{closed}")
        self.assertEqual(done.returncode, 1)
        self.assertIn("cannot download", done.stderr)
        with open(os.path.join(bundle, LIBRARY), "rb") as file:
            self.assertEqual(file.read(), STANDIN)


if __name__ == "__main__":
    unittest.main()
