"""scripts/check_layers.py on the tree as it is, and on copies of shell/ and
docs/architecture.md seeded with each kind of fault it is there to refuse.

TARNWICK_LIBRARIES, when set, names the CMake targets of the build
(comma-separated), so that every layer is checked to be a library."""

import os
import shutil
import subprocess
import tempfile
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
SCRIPT = os.path.join(ROOT, "scripts", "check_layers.py")


def run(root, libraries=None):
    command = ["python3", SCRIPT, root]
    if libraries is not None:
        command += ["--libraries", *libraries]
    done = subprocess.run(command, capture_output=True, text=True, timeout=60)
    return done.returncode, done.stdout.splitlines()


class CheckLayers(unittest.TestCase):
    def test_the_tree_keeps_to_its_layers(self):
        libraries = os.environ.get("TARNWICK_LIBRARIES")
        code, faults = run(ROOT, libraries.split(",") if libraries else None)
        self.assertEqual((code, faults), (0, []))

    def test_each_fault_is_refused_with_its_place(self):
        def seed_include(path, header):
            def seed(root):
                with open(os.path.join(root, path), "a") as file:
                    file.write(f'#include "{header}"\n')
            return seed

        def seed_folder(root):
            os.mkdir(os.path.join(root, "shell", "newlayer"))

        def seed_doc(root):
            path = os.path.join(root, "docs", "architecture.md")
            with open(path) as file:
                text = file.read()
            with open(path, "w") as file:
                file.write(text.replace("\nloop\n", "\n", 1))

        cases = [
            ("an upward include", seed_include("shell/builtin/lifecycle.cc", "shell/window/glfw.h"),
             "shell/builtin/lifecycle.cc:", "includes shell/window/glfw.h, of the layer window above builtin"),
            ("an include beside", seed_include("shell/ime/key_queue.h", "shell/vsync/vsync.h"),
             "shell/ime/key_queue.h:", "includes shell/vsync/vsync.h, of vsync beside ime"),
            ("a folder in no layer", seed_folder, "shell/newlayer/", "is in no layer"),
            ("a page that no longer shows the list", seed_doc, "docs/architecture.md", "does not show the layers"),
        ]
        for name, seed, place, fault in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                shutil.copytree(os.path.join(ROOT, "shell"), os.path.join(root, "shell"))
                shutil.copytree(os.path.join(ROOT, "docs"), os.path.join(root, "docs"))
                seed(root)
                code, faults = run(root)
                self.assertEqual(code, 1, faults)
                self.assertEqual(len(faults), 1, faults)
                self.assertTrue(faults[0].startswith(place) and fault in faults[0], faults)

    def test_a_layer_without_its_library_is_refused(self):
        code, faults = run(ROOT, ["tarnwick_shell", "tarnwick_internal"])
        self.assertEqual(code, 1)
        self.assertIn("the layer window has no library tarnwick_window", faults)


if __name__ == "__main__":
    unittest.main()
