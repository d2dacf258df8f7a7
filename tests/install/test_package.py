"""The package as an app developer meets it: `cmake --install` of this build tree
into a scratch prefix, examples/greeter configured and built against that prefix
with find_package and tarnwick_add_app, and its bundle run with the stand-in under
Xvfb; the same example through add_subdirectory of the checkout.

TARNWICK_BUILD names the build tree, TARNWICK_SOURCE the checkout; TARNWICK_CXX,
TARNWICK_CXX_FLAGS and TARNWICK_LINKER_FLAGS the build's compiler and flags, which
the example must use too (a sanitizer build's libraries need the sanitizer's
runtime at link time)."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import harness  # noqa: E402

BUILD = os.environ.get("TARNWICK_BUILD", "")
SOURCE = os.environ.get("TARNWICK_SOURCE", os.path.join(HERE, "..", ".."))
EXAMPLE = os.path.join(SOURCE, "examples", "greeter")
CHANNEL = "example/greeter"


def run(args, **kwargs):
    result = subprocess.run(args, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        raise AssertionError(f"{' '.join(args)} failed ({result.returncode}):\n{result.stdout}{result.stderr}")
    return result


def compiler_definitions():
    """The build tree's compiler and flags, through the compiler cache when there is one."""
    definitions = []
    for variable, name in (("TARNWICK_CXX", "CMAKE_CXX_COMPILER"), ("TARNWICK_CXX_FLAGS", "CMAKE_CXX_FLAGS"),
                           ("TARNWICK_LINKER_FLAGS", "CMAKE_EXE_LINKER_FLAGS")):
        if os.environ.get(variable):
            definitions.append(f"-D{name}={os.environ[variable]}")
    if shutil.which("ccache") and "CMAKE_CXX_COMPILER_LAUNCHER" not in os.environ:
        definitions.append("-DCMAKE_CXX_COMPILER_LAUNCHER=ccache")
    return definitions


def configure(build, *definitions):
    """Configures the example into build."""
    return run(["cmake", "-S", EXAMPLE, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                *definitions, *compiler_definitions()])


def standard_string(text):
    """A string in the standard message codec: type 7, a one-byte size (short texts), UTF-8."""
    data = text.encode()
    assert len(data) < 254
    return bytes([7, len(data)]) + data


def greet(argument_hex, id):
    """A standard method call of "greet" (the method name, then the argument)."""
    return {"send": {"channel": CHANNEL, "hex": standard_string("greet").hex() + argument_hex, "id": id}}


_install = {}


def installed_prefix():
    """The build tree installed once for the whole module, as an app developer's prefix."""
    if not _install:
        _install["scratch"] = tempfile.mkdtemp(prefix="tarnwick-install-")
        _install["prefix"] = os.path.join(_install["scratch"], "prefix")
        run(["cmake", "--install", BUILD, "--prefix", _install["prefix"]])
    return _install["prefix"]


def tearDownModule():
    if _install:
        shutil.rmtree(_install["scratch"], ignore_errors=True)


@unittest.skipUnless(BUILD, "TARNWICK_BUILD names no build tree")
class InstalledPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="tarnwick-package-")
        cls.prefix = installed_prefix()
        cls.build = os.path.join(cls.scratch, "greeter")
        configure(cls.build, f"-DCMAKE_PREFIX_PATH={cls.prefix}")
        run(["cmake", "--build", cls.build])
        cls.bundle = os.path.join(cls.build, "bundle")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def test_the_installed_headers_compile_on_their_own(self):
        compiler = os.environ.get("TARNWICK_CXX") or "c++"
        result = run(["cmake", f"-DCXX={compiler}", f"-DSOURCE={os.path.join(self.prefix, 'include', 'tarnwick')}",
                      f"-DWORK={os.path.join(self.scratch, 'headers')}", "-P",
                      os.path.join(SOURCE, "tests", "public_headers.cmake")])
        self.assertIn("public headers compile on their own", result.stdout + result.stderr)

    def test_the_build_trees_bundle_runs_the_plugin_with_the_stand_in(self):
        self.assertEqual(sorted(os.listdir(self.bundle)),
                         ["assets", "flutter_assets", "greeter", "icudtl.dat", "libflutter_engine.so"])
        display = harness.Display().start()
        self.addCleanup(display.stop)
        app = harness.App(display, {"steps": [
            greet(standard_string("Ann").hex(), "ann"),
            # An integer where a name belongs: the handler's own error envelope.
            greet("0307000000", "number"),
            {"wait": {"call": "response", "id": "number"}},
        ]}, executable=os.path.join(self.bundle, "greeter")).start()
        self.addCleanup(app.cleanup)
        self.assertEqual(bytes.fromhex(app.wait_trace("response", id="ann")["hex"]),
                         b"\x00" + standard_string("hello Ann"))
        self.assertEqual(bytes.fromhex(app.wait_trace("response", id="number")["hex"]),
                         b"\x01" + standard_string("bad_args") + standard_string("greet takes a name") + b"\x00")
        wm_class = display.run(["xprop", "-id", str(app.window()), "WM_CLASS"]).strip()
        self.assertEqual(wm_class, 'WM_CLASS(STRING) = "org.example.Greeter", "org.example.Greeter"', app.report())
        harness.wait_for(lambda: display.xdotool("getwindowname", app.window()).strip() == "Greeter",
                         what=lambda: "the title Greeter\n" + app.report())
        self.assertEqual(app.close(), 0, app.report())

    def test_the_apps_install_ships_no_stand_in_and_says_so(self):
        prefix = os.path.join(self.scratch, "greeter-install")
        result = run(["cmake", "--install", self.build, "--prefix", prefix])
        self.assertIn("tarnwick_add_app(greeter): no ENGINE was given, so the install ships no libflutter_engine.so",
                      result.stdout + result.stderr)
        self.assertEqual(sorted(os.listdir(prefix)), ["assets", "flutter_assets", "greeter", "icudtl.dat", "share"])
        entry = os.path.join(prefix, "share", "applications", "org.example.Greeter.desktop")
        with open(entry) as file:
            self.assertIn("Name=Greeter\n", file.read())


# An app that names every file of its bundle and prints its build-time settings
# instead of running the shell.
_SETTINGS_APP = r"""
#include <iostream>
#include <string>

#include "tarnwick/app_options.h"

int main() {
  std::cout << tarnwick::app::Title << "\n" << tarnwick::app::AppID << "\n";
  for (const std::string& argument : tarnwick::SplitVMArguments(tarnwick::app::VMArguments)) {
    std::cout << "[" << argument << "]";
  }
  std::cout << "\n" << tarnwick::app::Options().size() << "\n";
}
"""


@unittest.skipUnless(BUILD, "TARNWICK_BUILD names no build tree")
class AppArguments(unittest.TestCase):
    """tarnwick_add_app with each file of the bundle given, and the arguments it refuses."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="tarnwick-app-")
        cls.prefix = installed_prefix()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def project(self, name, call):
        """A project folder holding the app's files and a CMakeLists that makes the call."""
        root = os.path.join(self.scratch, name)
        os.makedirs(os.path.join(root, "web", "fonts"))
        with open(os.path.join(root, "main.cc"), "w") as file:
            file.write(_SETTINGS_APP)
        # A real engine stands in as a copy of the stand-in with bytes of its own at the end
        # (the loader ignores them), so the bundle's copy shows where it came from.
        with open(os.path.join(self.prefix, "lib", "tarnwick", "libflutter_engine.so"), "rb") as standin:
            engine = standin.read() + b"the engine of the app"
        for path, data in (("engine.so", engine), ("icu.dat", b"icu data"), ("app.so", b"aot code"),
                           ("web/fonts/a.ttf", b"font"), ("logo.png", _png(48, 32))):
            with open(os.path.join(root, path), "wb") as file:
                file.write(data)
        with open(os.path.join(root, "CMakeLists.txt"), "w") as file:
            file.write("cmake_minimum_required(VERSION 3.25)\nproject(app LANGUAGES CXX)\n"
                       "find_package(tarnwick CONFIG REQUIRED)\n" + call + "\n")
        return root

    def configure(self, root):
        return subprocess.run(["cmake", "-S", root, "-B", os.path.join(root, "build"), "-G", "Ninja",
                               f"-DCMAKE_PREFIX_PATH={self.prefix}", *compiler_definitions()],
                              capture_output=True, text=True)

    def test_the_files_given_make_the_bundle_and_the_install(self):
        root = self.project("given", 'tarnwick_add_app(app SOURCES main.cc TITLE [[Say "hi"; then go]]'
                                     ' VM_ARGUMENTS --a "" "--b;--c" ENGINE engine.so ASSETS web ICU_DATA icu.dat'
                                     ' AOT_LIBRARY app.so ICON logo.png APP_ID org.example.App)')
        result = self.configure(root)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        build = os.path.join(root, "build")
        run(["cmake", "--build", build])
        prefix = os.path.join(self.scratch, "given-install")
        installed = run(["cmake", "--install", build, "--prefix", prefix])
        self.assertNotIn("no ENGINE", installed.stdout + installed.stderr)
        for bundle in (os.path.join(build, "bundle"), prefix):
            with self.subTest(bundle=bundle):
                for inside, given in (("libflutter_engine.so", "engine.so"), ("icudtl.dat", "icu.dat"),
                                      ("libapp.so", "app.so"), ("flutter_assets/fonts/a.ttf", "web/fonts/a.ttf"),
                                      ("assets/icon.png", "logo.png")):
                    with open(os.path.join(bundle, inside), "rb") as copy, open(os.path.join(root, given), "rb") as own:
                        self.assertEqual(copy.read(), own.read(), inside)
                output = run([os.path.join(bundle, "app")]).stdout
                # One VM argument per CMake argument; a ";" inside one separates two, as in the VM argument text.
                self.assertEqual(output, 'Say "hi"; then go\norg.example.App\n[--a][][--b][--c]\n4\n')
        icon = os.path.join(prefix, "share", "icons", "hicolor", "48x32", "apps", "org.example.App.png")
        self.assertTrue(os.path.isfile(icon))
        self.assertTrue(os.path.isfile(os.path.join(prefix, "share", "applications", "org.example.App.desktop")))

    def test_arguments_that_cannot_make_an_app_stop_the_configure(self):
        cases = [
            # (call, what the error says)
            ("tarnwick_add_app(app SOURCES main.cc ENGINE missing.so)", "ENGINE"),
            ("tarnwick_add_app(app SOURCES main.cc ASSETS icu.dat)", "is not a folder"),
            ("tarnwick_add_app(app SOURCES main.cc ICON icu.dat)", "is not a PNG"),
            ("tarnwick_add_app(app SOURCES main.cc APP_ID [[my app]])", "application id"),
            ("tarnwick_add_app(app SOURCES main.cc TITLE [[x)tarnwick\"]])", "cannot hold"),
            ("tarnwick_add_app(app main.cc SOURCES main.cc)", "unknown arguments: main.cc"),
            ("tarnwick_add_app(app)", "no SOURCES"),
            ("tarnwick_add_app(one SOURCES main.cc)\ntarnwick_add_app(two SOURCES main.cc)", "BUNDLE_DIR"),
        ]
        for number, (call, error) in enumerate(cases):
            with self.subTest(call=call):
                result = self.configure(self.project(f"refused{number}", call))
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(error, result.stderr)


def _png(width, height):
    """The head of a PNG file of that size: all that the install reads of an icon."""
    import struct
    import zlib
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    chunk = b"IHDR" + header
    return b"\x89PNG\r\n\x1a\n" + struct.pack(">I", len(header)) + chunk + struct.pack(">I", zlib.crc32(chunk))


@unittest.skipUnless(BUILD, "TARNWICK_BUILD names no build tree")
class Subdirectory(unittest.TestCase):
    def test_the_example_builds_against_a_checkout_through_add_subdirectory(self):
        with tempfile.TemporaryDirectory(prefix="tarnwick-subdirectory-") as build:
            configure(build, f"-DTARNWICK_SOURCE_DIR={os.path.abspath(SOURCE)}")
            targets = run(["ninja", "-C", build, "-t", "targets", "all"]).stdout
            # The checkout's own tests, benchmarks and launcher stay out of another project's build.
            for own in ("option_test", "codec_bench", "bundle/tarnwick:"):
                self.assertNotIn(own, targets)
            # The example's own sources compile with what tarnwick::shell passes on (include
            # folders, C++23); the libraries themselves are the other build's to test.
            run(["ninja", "-C", build, "CMakeFiles/greeter.dir/main.cc.o", "CMakeFiles/greeter.dir/greeter_plugin.cc.o"])


if __name__ == "__main__":
    unittest.main()
