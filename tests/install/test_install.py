"""The installed app as a desktop sees it: `cmake --install` of the build tree into
a fresh prefix, and the desktop entry writer on paths and titles that need escaping.

TARNWICK_BUILD names the build tree, TARNWICK_SOURCE the checkout."""

import os
import re
import subprocess
import tempfile
import unittest

BUILD = os.environ.get("TARNWICK_BUILD", "")
SOURCE = os.environ.get("TARNWICK_SOURCE", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
MODULE = os.path.join(SOURCE, "cmake", "tarnwick_desktop.cmake")


def validate(path):
    """desktop-file-validate's complaints about the file (empty when it is valid)."""
    result = subprocess.run(["desktop-file-validate", path], capture_output=True, text=True)
    return result.returncode, (result.stdout + result.stderr).strip()


def entry(path):
    with open(path) as file:
        lines = file.read().splitlines()
    assert lines[0] == "[Desktop Entry]", lines
    return dict(line.split("=", 1) for line in lines[1:] if line)


def exec_argument(value):
    """The one argument of an Exec value, read back as a desktop reads it: the string
    escapes first, then the quoting, then the doubled "%"."""
    text = re.sub(r"\\(.)", lambda m: {"s": " ", "n": "\n", "t": "\t", "r": "\r"}.get(m.group(1), m.group(1)), value)
    match = re.fullmatch(r'"((?:[^"`$\\]|\\["`$\\])*)"', text)
    assert match, text
    return re.sub(r'\\(["`$\\])', r"\1", match.group(1)).replace("%%", "%")


class DesktopEntry(unittest.TestCase):
    def write(self, directory, app_id, name, executable):
        path = os.path.join(directory, app_id + ".desktop")
        script = os.path.join(directory, "write.cmake")
        with open(script, "w") as file:
            file.write(f'include("{MODULE}")\n'
                       f"tarnwick_write_desktop_entry(FILE [==[{path}]==] ID [==[{app_id}]==] NAME [==[{name}]==]"
                       f" EXECUTABLE [==[{executable}]==])\n")
        result = subprocess.run(["cmake", "-P", script], capture_output=True, text=True)
        return result, path

    def test_names_and_paths_that_need_escaping_survive(self):
        cases = [
            # (title, executable path)
            ("Greeter", "/opt/greeter/greeter"),
            ("Back\\slash & Co", "/opt/my app/100% \"real\" $HOME `x` \\bin/run"),
            ("Caf\u00e9", "/opt/caf\u00e9/run"),
        ]
        for name, executable in cases:
            with self.subTest(name=name), tempfile.TemporaryDirectory() as directory:
                result, path = self.write(directory, "org.example.Greeter", name, executable)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(validate(path), (0, ""))
                values = entry(path)
                self.assertEqual(values["Name"].replace("\\\\", "\\"), name)
                self.assertEqual(exec_argument(values["Exec"]), executable)
                self.assertEqual((values["Icon"], values["StartupWMClass"]), ("org.example.Greeter",) * 2)

    def test_an_id_or_a_title_that_cannot_stand_in_an_entry_is_refused(self):
        for app_id, name in [("my app", "Greeter"), ("../x", "Greeter"), ("greeter", "two\nlines")]:
            with self.subTest(app_id=app_id, name=name), tempfile.TemporaryDirectory() as directory:
                result, path = self.write(directory, app_id, name, "/opt/greeter/greeter")
                self.assertNotEqual(result.returncode, 0)
                self.assertIn("tarnwick:", result.stderr)
                self.assertFalse(os.path.exists(path))


@unittest.skipUnless(BUILD, "TARNWICK_BUILD names no build tree")
class Install(unittest.TestCase):
    def test_the_install_holds_the_app_its_entry_and_icon_and_no_test_app(self):
        with tempfile.TemporaryDirectory() as prefix:
            result = subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], capture_output=True, text=True)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            top = sorted(os.listdir(prefix))
            # The stock app's bundle without an engine (it was given none: the stand-in
            # stays in lib/tarnwick/ for plugin tests), and the package beside it.
            self.assertEqual(top, sorted(["tarnwick", "flutter_assets", "icudtl.dat", "assets", "share", "include",
                                          "lib"]))
            self.assertIn("tarnwick_add_app(tarnwick): no ENGINE was given, so the install ships no "
                          "libflutter_engine.so", result.stdout + result.stderr)
            self.assertTrue(os.path.isfile(os.path.join(prefix, "lib", "tarnwick", "libflutter_engine.so")))
            desktop = os.path.join(prefix, "share", "applications", "unknown.desktop")
            self.assertEqual(validate(desktop), (0, ""))
            values = entry(desktop)
            self.assertEqual(exec_argument(values["Exec"]), os.path.join(prefix, "tarnwick"))
            self.assertEqual((values["Name"], values["Icon"], values["StartupWMClass"]), ("unknown",) * 3)
            icon = os.path.join(prefix, "share", "icons", "hicolor", "64x64", "apps", "unknown.png")
            with open(icon, "rb") as installed, open(os.path.join(SOURCE, "app", "assets", "icon.png"), "rb") as own:
                self.assertEqual(installed.read(), own.read())


if __name__ == "__main__":
    unittest.main()
