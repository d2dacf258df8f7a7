"""The desktop's view of an installed app: the desktop entry and AppStream metainfo
writers on texts that need escaping, checked by desktop-file-validate and
appstreamcli, the choice of the icon theme's size; and `cmake --install` of the
build tree, which is the package alone.

TARNWICK_BUILD names the build tree, TARNWICK_SOURCE the checkout."""

import os
import re
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

BUILD = os.environ.get("TARNWICK_BUILD", "")
SOURCE = os.environ.get("TARNWICK_SOURCE", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
MODULE = os.path.join(SOURCE, "cmake", "tarnwick_desktop.cmake")


def validate(path):
    """desktop-file-validate's complaints about the file (empty when it is valid)."""
    result = subprocess.run(["desktop-file-validate", path], capture_output=True, text=True)
    return result.returncode, (result.stdout + result.stderr).strip()


def validate_metainfo(path):
    """appstreamcli's verdict on the file, offline, as a software centre's build would check it."""
    result = subprocess.run(["appstreamcli", "validate", "--no-net", path], capture_output=True, text=True)
    return result.returncode, (result.stdout + result.stderr).strip()


def run_cmake(directory, code):
    """Runs CMake code with the desktop module included; gives the result."""
    script = os.path.join(directory, "run.cmake")
    with open(script, "w") as file:
        file.write(f'include("{MODULE}")\n{code}\n')
    return subprocess.run(["cmake", "-P", script], capture_output=True, text=True)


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
    def write(self, directory, app_id, name, executable, comment="Says hello", categories="Utility"):
        path = os.path.join(directory, app_id + ".desktop")
        result = run_cmake(directory, f"tarnwick_write_desktop_entry(FILE [==[{path}]==] ID [==[{app_id}]==]"
                                      f" NAME [==[{name}]==] COMMENT [==[{comment}]==] CATEGORIES {categories}"
                                      f" EXECUTABLE [==[{executable}]==])")
        return result, path

    def test_names_and_paths_that_need_escaping_survive(self):
        cases = [
            # (title, comment, executable path)
            ("Greeter", "Greets you", "/opt/greeter/bin/greeter"),
            ("Back\\slash & Co; Ltd", "Tabs\\t and; semicolons", "/opt/my app/100% \"real\" $HOME `x` \\bin/run"),
            ("Caf\u00e9", "Un caf\u00e9", "/opt/caf\u00e9/run"),
        ]
        for name, comment, executable in cases:
            with self.subTest(name=name), tempfile.TemporaryDirectory() as directory:
                result, path = self.write(directory, "org.example.Greeter", name, executable, comment,
                                          "Development Debugger")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(validate(path), (0, ""))
                values = entry(path)
                self.assertEqual(values["Name"].replace("\\\\", "\\"), name)
                self.assertEqual(values["Comment"].replace("\\\\", "\\"), comment)
                self.assertEqual(exec_argument(values["Exec"]), executable)
                self.assertEqual((values["Icon"], values["StartupWMClass"]), ("org.example.Greeter",) * 2)
                self.assertEqual(values["Categories"], "Development;Debugger;")

    def test_an_id_a_title_or_a_category_that_cannot_stand_in_an_entry_is_refused(self):
        for app_id, name, categories in [("my app", "Greeter", "Utility"), ("../x", "Greeter", "Utility"),
                                         ("greeter", "two\nlines", "Utility"), ("greeter", "Greeter", "[[A;B=C]]"),
                                         ("greeter", "Greeter", '""')]:
            with self.subTest(app_id=app_id, name=name, categories=categories), \
                    tempfile.TemporaryDirectory() as directory:
                result, path = self.write(directory, app_id, name, "/opt/greeter/greeter", categories=categories)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn("tarnwick:", result.stderr)
                self.assertFalse(os.path.exists(path))


class Metainfo(unittest.TestCase):
    def test_texts_and_paragraphs_reach_appstream_as_given(self):
        description = "First <b>one</b> & \"quoted\";\nstill the first.\n\n  \n Second\tone.\n\n"
        with tempfile.TemporaryDirectory() as directory:
            path = os.path.join(directory, "org.example.Greeter.metainfo.xml")
            result = run_cmake(directory, f"tarnwick_write_metainfo(FILE [==[{path}]==] ID org.example.Greeter"
                                          f" NAME [==[Greeter & Co]==] SUMMARY [==[Says <hello>]==]"
                                          f" DESCRIPTION [==[{description}]==] LICENSE [==[MIT OR Apache-2.0]==]"
                                          f" METADATA_LICENSE CC0-1.0 BINARY greeter)")
            self.assertEqual(result.returncode, 0, result.stderr)
            code, report = validate_metainfo(path)
            self.assertEqual(code, 0, report)
            root = ElementTree.parse(path).getroot()
            self.assertEqual(root.get("type"), "desktop-application")
            self.assertEqual([root.findtext(field) for field in
                              ("id", "name", "summary", "project_license", "metadata_license")],
                             ["org.example.Greeter", "Greeter & Co", "Says <hello>", "MIT OR Apache-2.0", "CC0-1.0"])
            self.assertEqual([p.text for p in root.find("description")],
                             ['First <b>one</b> & "quoted"; still the first.', "Second one."])
            self.assertEqual(root.findtext("launchable"), "org.example.Greeter.desktop")
            self.assertEqual(root.findtext("provides/binary"), "greeter")

    def test_only_a_reverse_domain_name_is_an_appstream_id(self):
        cases = [("org.example.Greeter", True), ("io.github.some-one.App_2", True), ("com.example", False),
                 ("greeter", False), ("org..Greeter", False)]
        for app_id, expected in cases:
            with self.subTest(app_id=app_id), tempfile.TemporaryDirectory() as directory:
                result = run_cmake(directory, f"tarnwick_is_reverse_dns([==[{app_id}]==] yes)\nmessage(yes=${{yes}})")
                self.assertIn(f"yes={'TRUE' if expected else 'FALSE'}", result.stderr)


class IconThemeSize(unittest.TestCase):
    def test_the_largest_theme_size_the_icon_fills_and_the_icons_refused(self):
        cases = [
            # (PNG size, the hicolor size, or the refusal's words)
            ("16x16", "16"), ("47x47", "36"), ("64x64", "64"), ("300x300", "256"), ("512x512", "512"),
            ("4096x4096", "512"), ("15x15", "at least 16 x 16"), ("300x200", "must be square"),
        ]
        for png_size, expected in cases:
            with self.subTest(png_size=png_size), tempfile.TemporaryDirectory() as directory:
                result = run_cmake(directory, f"tarnwick_hicolor_size({png_size} size)\nmessage(size=${{size}})")
                if expected.isdigit():
                    self.assertIn(f"size={expected}\n", result.stderr)
                else:
                    self.assertNotEqual(result.returncode, 0)
                    self.assertIn(expected, result.stderr)


@unittest.skipUnless(BUILD, "TARNWICK_BUILD names no build tree")
class Install(unittest.TestCase):
    def test_the_install_is_the_package_alone(self):
        with tempfile.TemporaryDirectory() as prefix:
            result = subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], capture_output=True, text=True)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            # No app (the stock launcher runs only with the stand-in), no menu entry, no command.
            self.assertEqual(sorted(os.listdir(prefix)), ["include", "lib", "libexec", "share"])
            self.assertEqual(sorted(os.listdir(os.path.join(prefix, "share"))), ["tarnwick"])
            self.assertEqual(sorted(os.listdir(os.path.join(prefix, "share", "tarnwick"))), ["app", "fetch-engine.sh"])
            self.assertTrue(os.access(os.path.join(prefix, "share", "tarnwick", "fetch-engine.sh"), os.X_OK))
            # The stand-in and the icon tool off the loader's and the shell's paths.
            self.assertEqual(os.listdir(os.path.join(prefix, "lib", "tarnwick")), ["libflutter_engine.so"])
            self.assertEqual(os.listdir(os.path.join(prefix, "libexec", "tarnwick")), ["tarnwick_icon_scale"])
            libraries = [name for name in os.listdir(os.path.join(prefix, "lib")) if name.endswith(".so")]
            self.assertEqual(libraries, [])


if __name__ == "__main__":
    unittest.main()
