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


def configure(build, *definitions):
    """Configures the example into build with the build tree's compiler and flags,
    through the compiler cache when there is one."""
    args = ["cmake", "-S", EXAMPLE, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo", *definitions]
    for variable, name in (("TARNWICK_CXX", "CMAKE_CXX_COMPILER"), ("TARNWICK_CXX_FLAGS", "CMAKE_CXX_FLAGS"),
                           ("TARNWICK_LINKER_FLAGS", "CMAKE_EXE_LINKER_FLAGS")):
        if os.environ.get(variable):
            args.append(f"-D{name}={os.environ[variable]}")
    if shutil.which("ccache") and "CMAKE_CXX_COMPILER_LAUNCHER" not in os.environ:
        args.append("-DCMAKE_CXX_COMPILER_LAUNCHER=ccache")
    return run(args)


def standard_string(text):
    """A string in the standard message codec: type 7, a one-byte size (short texts), UTF-8."""
    data = text.encode()
    assert len(data) < 254
    return bytes([7, len(data)]) + data


def greet(argument_hex, id):
    """A standard method call of "greet" (the method name, then the argument)."""
    return {"send": {"channel": CHANNEL, "hex": standard_string("greet").hex() + argument_hex, "id": id}}


@unittest.skipUnless(BUILD, "TARNWICK_BUILD names no build tree")
class InstalledPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="tarnwick-package-")
        cls.prefix = os.path.join(cls.scratch, "prefix")
        run(["cmake", "--install", BUILD, "--prefix", cls.prefix])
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
