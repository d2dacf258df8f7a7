"""The package as an app developer meets it: `cmake --install` of this build tree
into a scratch prefix, examples/greeter configured and built against that prefix
with find_package and tarnwick_add_app (the stand-in as its ENGINE), its bundle run
with the stand-in under Xvfb, its install, its .deb unpacked with dpkg -x and run
from usr/bin, its tarball; tarnwick_add_app's arguments; the same example through
add_subdirectory of the checkout.

TARNWICK_BUILD names the build tree, TARNWICK_SOURCE the checkout; TARNWICK_CXX,
TARNWICK_CXX_FLAGS and TARNWICK_LINKER_FLAGS the build's compiler and flags, which
the example must use too (a sanitizer build's libraries need the sanitizer's
runtime at link time)."""

import os
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zlib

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


def one_line(text):
    """The text with its white space folded, as CMake's wrapped messages read unwrapped."""
    return " ".join(text.split())


def validate_desktop_entry(path):
    result = subprocess.run(["desktop-file-validate", path], capture_output=True, text=True)
    return result.returncode, (result.stdout + result.stderr).strip()


def validate_metainfo(path):
    result = subprocess.run(["appstreamcli", "validate", "--no-net", path], capture_output=True, text=True)
    return result.returncode, result.stdout + result.stderr


def files_under(root):
    """Every file and link under root, as paths relative to it (folders left out)."""
    found = set()
    for folder, _, names in os.walk(root):
        for name in names:
            found.add(os.path.relpath(os.path.join(folder, name), root))
    return found


def desktop_values(path):
    with open(path) as file:
        return dict(line.split("=", 1) for line in file.read().splitlines()[1:] if line)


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


def standin():
    """The engine stand-in of the installed package."""
    return os.path.join(installed_prefix(), "lib", "tarnwick", "libflutter_engine.so")


def greeter_build():
    """examples/greeter built once against the installed package, shipping the stand-in as its engine."""
    if "greeter" not in _install:
        build = os.path.join(installed_prefix(), "..", "greeter")
        configure(build, f"-DCMAKE_PREFIX_PATH={installed_prefix()}", f"-DGREETER_ENGINE={standin()}")
        run(["cmake", "--build", build])
        _install["greeter"] = os.path.abspath(build)
    return _install["greeter"]


def tearDownModule():
    if _install:
        shutil.rmtree(_install["scratch"], ignore_errors=True)


def greet_and_close(test, executable):
    """Runs executable under a private Xvfb with the stand-in's script of greet calls;
    checks the plugin's answers, the window's class and title, and a clean close."""
    display = harness.Display().start()
    test.addCleanup(display.stop)
    app = harness.App(display, {"steps": [
        greet(standard_string("Ann").hex(), "ann"),
        # An integer where a name belongs: the handler's own error envelope.
        greet("0307000000", "number"),
        {"wait": {"call": "response", "id": "number"}},
    ]}, executable=executable).start()
    test.addCleanup(app.cleanup)
    test.assertEqual(bytes.fromhex(app.wait_trace("response", id="ann")["hex"]),
                     b"\x00" + standard_string("hello Ann"))
    test.assertEqual(bytes.fromhex(app.wait_trace("response", id="number")["hex"]),
                     b"\x01" + standard_string("bad_args") + standard_string("greet takes a name") + b"\x00")
    wm_class = display.run(["xprop", "-id", str(app.window()), "WM_CLASS"]).strip()
    test.assertEqual(wm_class, 'WM_CLASS(STRING) = "org.example.Greeter", "org.example.Greeter"', app.report())
    harness.wait_for(lambda: display.xdotool("getwindowname", app.window()).strip() == "Greeter",
                     what=lambda: "the title Greeter\n" + app.report())
    test.assertEqual(app.close(), 0, app.report())


# What examples/greeter installs under its prefix.
GREETER_LIB = os.path.join("lib", "org.example.Greeter")
GREETER_FILES = {
    os.path.join(GREETER_LIB, name) for name in
    ("greeter", "libflutter_engine.so", "icudtl.dat", "assets/icon.png", "flutter_assets/README.txt")
} | {"bin/greeter", "share/applications/org.example.Greeter.desktop",
     "share/icons/hicolor/64x64/apps/org.example.Greeter.png", "share/metainfo/org.example.Greeter.metainfo.xml"}


@unittest.skipUnless(BUILD, "TARNWICK_BUILD names no build tree")
class InstalledPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="tarnwick-package-")
        cls.prefix = installed_prefix()
        cls.build = greeter_build()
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
        greet_and_close(self, os.path.join(self.bundle, "greeter"))

    def test_the_install_follows_the_file_system_layout(self):
        prefix = os.path.join(self.scratch, "greeter-install")
        run(["cmake", "--install", self.build, "--prefix", prefix])
        self.assertEqual(files_under(prefix), GREETER_FILES)
        # A relative link, so the install may move with its prefix.
        self.assertEqual(os.readlink(os.path.join(prefix, "bin", "greeter")), "../lib/org.example.Greeter/greeter")
        with open(os.path.join(prefix, GREETER_LIB, "libflutter_engine.so"), "rb") as shipped, \
                open(standin(), "rb") as given:
            self.assertEqual(shipped.read(), given.read())
        entry = os.path.join(prefix, "share", "applications", "org.example.Greeter.desktop")
        self.assertEqual(validate_desktop_entry(entry), (0, ""))
        values = desktop_values(entry)
        self.assertEqual((values["Name"], values["Comment"], values["Categories"], values["Exec"]),
                         ("Greeter", "Greets whoever it is told to", "Utility;",
                          '"' + os.path.join(prefix, "bin", "greeter") + '"'))
        code, report = validate_metainfo(os.path.join(prefix, "share", "metainfo", "org.example.Greeter.metainfo.xml"))
        self.assertEqual(code, 0, report)

    def test_the_deb_holds_the_install_under_usr_with_its_dependencies_and_runs_unpacked(self):
        run(["cpack", "-G", "DEB"], cwd=self.build)
        deb = os.path.join(self.build, "packages", "org.example.greeter_1.0.0_amd64.deb")
        info = run(["dpkg-deb", "-I", deb]).stdout
        fields = dict(line.strip().split(": ", 1) for line in info.splitlines() if line.startswith(" ") and
                      ": " in line and not line.strip()[0].isdigit())
        self.assertEqual((fields["Package"], fields["Version"], fields["Maintainer"]),
                         ("org.example.greeter", "1.0.0", "Greeter Example <greeter@example.org>"))
        depends = {item.split(" ")[0] for item in fields["Depends"].split(", ")}
        # From the binaries (dpkg-shlibdeps), and libsystemd0, which the shell opens at run time.
        for package in ("libsystemd0", "libc6", "libglfw3", "libegl1", "libx11-6", "libxcursor1", "libstdc++6",
                        "libpng16-16", "libicu72"):
            self.assertIn(package, depends, fields["Depends"])
        root = os.path.join(self.scratch, "deb-root")
        run(["dpkg", "-x", deb, root])
        self.assertEqual(files_under(os.path.join(root, "usr")), GREETER_FILES)
        entry = os.path.join(root, "usr", "share", "applications", "org.example.Greeter.desktop")
        self.assertEqual(validate_desktop_entry(entry), (0, ""))
        self.assertEqual(desktop_values(entry)["Exec"], '"/usr/bin/greeter"')
        greet_and_close(self, os.path.join(root, "usr", "bin", "greeter"))

    def test_the_tarball_holds_the_bundle_alone_and_runs_unpacked(self):
        run(["cpack", "-G", "TGZ"], cwd=self.build)
        tarball = os.path.join(self.build, "packages", "org.example.greeter-1.0.0-Linux.tar.gz")
        root = os.path.join(self.scratch, "tarball")
        with tarfile.open(tarball) as archive:
            archive.extractall(root)
        top = os.path.join(root, "org.example.greeter-1.0.0-Linux")
        self.assertEqual(os.listdir(root), [os.path.basename(top)])
        self.assertEqual(files_under(top), {os.path.relpath(path, GREETER_LIB) for path in GREETER_FILES
                                            if path.startswith(GREETER_LIB)})
        greet_and_close(self, os.path.join(top, "greeter"))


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
    """tarnwick_add_app with each file of the bundle given, what it makes of them, and
    the arguments it refuses."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="tarnwick-app-")
        cls.prefix = installed_prefix()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    @classmethod
    def project(cls, name, call):
        """A project folder holding the app's files and a CMakeLists that makes the call."""
        root = os.path.join(cls.scratch, name)
        for folder in ("web/fonts", "debug/shaders", "debug/fonts", "release"):
            os.makedirs(os.path.join(root, folder))
        with open(os.path.join(root, "main.cc"), "w") as file:
            file.write(_SETTINGS_APP)
        # A real engine stands in as a copy of the stand-in with bytes of its own at the end
        # (the loader ignores them), so the bundle's copy shows where it came from.
        with open(standin(), "rb") as file:
            engine = file.read() + b"the engine of the app"
        for path, data in (("engine.so", engine), ("icu.dat", b"icu data"), ("app.so", b"aot code"),
                           ("web/fonts/a.ttf", b"font"), ("logo.png", _png(300, 300)), ("wide.png", _png(32, 16)),
                           ("tiny.png", _png(15, 15)), ("debug/kernel_blob.bin", b"debug code"),
                           ("debug/shaders/ink.frag", b"shader"), ("debug/AssetManifest.bin", b"debug manifest"),
                           ("debug/fonts/caf\u00e9.ttf", b"font"),
                           ("release/AssetManifest.bin", b"release manifest")):
            with open(os.path.join(root, path), "wb") as file:
                file.write(data)
        with open(os.path.join(root, "CMakeLists.txt"), "w") as file:
            file.write("cmake_minimum_required(VERSION 3.25)\nproject(app LANGUAGES CXX)\n"
                       "find_package(tarnwick CONFIG REQUIRED)\n" + call + "\n")
        return root

    @classmethod
    def configure(cls, root, *definitions):
        return subprocess.run(["cmake", "-S", root, "-B", os.path.join(root, "build"), "-G", "Ninja",
                               f"-DCMAKE_PREFIX_PATH={cls.prefix}", *compiler_definitions(), *definitions],
                              capture_output=True, text=True)

    @classmethod
    def given_app(cls):
        """The app with every file and desktop setting given, built once."""
        if not hasattr(cls, "given"):
            root = cls.project("given", 'tarnwick_add_app(app SOURCES main.cc TITLE [[Say "hi"; then go]]'
                                        ' VM_ARGUMENTS --a "" "--b;--c" ENGINE engine.so ASSETS web ICU_DATA icu.dat'
                                        ' AOT_LIBRARY app.so ICON logo.png APP_ID org.example.App'
                                        ' COMMENT [[Says hi]] CATEGORIES Game ArcadeGame SUMMARY [[Says hi, then goes]]'
                                        ' LICENSE GPL-3.0-or-later)')
            result = cls.configure(root)
            assert result.returncode == 0, result.stdout + result.stderr
            run(["cmake", "--build", os.path.join(root, "build")])
            cls.given = root
        return cls.given

    def test_the_files_given_make_the_bundle_and_the_install(self):
        root = self.given_app()
        build = os.path.join(root, "build")
        prefix = os.path.join(self.scratch, "given-install")
        installed = run(["cmake", "--install", build, "--prefix", prefix])
        self.assertNotIn("no ENGINE", installed.stdout + installed.stderr)
        for bundle, executable in ((os.path.join(build, "bundle"), "app"),
                                   (os.path.join(prefix, "lib", "org.example.App"), "../../bin/app")):
            with self.subTest(bundle=bundle):
                for inside, given in (("libflutter_engine.so", "engine.so"), ("icudtl.dat", "icu.dat"),
                                      ("libapp.so", "app.so"), ("flutter_assets/fonts/a.ttf", "web/fonts/a.ttf"),
                                      ("assets/icon.png", "logo.png")):
                    with open(os.path.join(bundle, inside), "rb") as copy, open(os.path.join(root, given), "rb") as own:
                        self.assertEqual(copy.read(), own.read(), inside)
                output = run([os.path.normpath(os.path.join(bundle, executable))]).stdout
                # One VM argument per CMake argument; a ";" inside one separates two, as in the VM argument text.
                self.assertEqual(output, 'Say "hi"; then go\norg.example.App\n[--a][][--b][--c]\n4\n')
        # 300 px lies between the theme's 256 and 512: scaled down to 256, never up.
        icon = os.path.join(prefix, "share", "icons", "hicolor", "256x256", "apps", "org.example.App.png")
        self.assertEqual(_png_size(icon), (256, 256))
        # Output pixel 5 covers source pixels 5 (red) and 6 (blue): their mean.
        self.assertEqual([_png_pixels(icon, x, 0) for x in (0, 2, 5)],
                         [bytes([255, 0, 0, 255]), bytes([0, 0, 255, 255]), bytes([128, 0, 128, 255])])
        entry = os.path.join(prefix, "share", "applications", "org.example.App.desktop")
        self.assertEqual(validate_desktop_entry(entry), (0, ""))
        self.assertEqual({key: desktop_values(entry)[key] for key in ("Name", "Comment", "Categories")},
                         {"Name": 'Say "hi"; then go', "Comment": "Says hi", "Categories": "Game;ArcadeGame;"})
        metainfo = os.path.join(prefix, "share", "metainfo", "org.example.App.metainfo.xml")
        code, report = validate_metainfo(metainfo)
        self.assertEqual(code, 0, report)
        with open(metainfo) as file:
            text = file.read()
        for part in ("<summary>Says hi, then goes</summary>", "<project_license>GPL-3.0-or-later</project_license>",
                     "<p>Says hi, then goes</p>", "<metadata_license>CC0-1.0</metadata_license>"):
            self.assertIn(part, text)

    def test_two_apps_share_a_prefix_without_a_shared_file(self):
        builds = {"given": os.path.join(self.given_app(), "build"), "greeter": greeter_build()}
        alone = {}
        for name, build in builds.items():
            prefix = os.path.join(self.scratch, f"{name}-alone")
            run(["cmake", "--install", build, "--prefix", prefix])
            alone[name] = files_under(prefix)
        self.assertEqual(alone["given"] & alone["greeter"], set())
        shared = os.path.join(self.scratch, "shared-prefix")
        for build in builds.values():
            run(["cmake", "--install", build, "--prefix", shared])
        self.assertEqual(files_under(shared), alone["given"] | alone["greeter"])
        for name in ("org.example.App", "org.example.Greeter"):
            self.assertEqual(validate_desktop_entry(os.path.join(shared, "share", "applications", f"{name}.desktop")),
                             (0, ""))

    def test_an_id_that_is_no_reverse_domain_name_gets_no_metainfo_and_no_engine_no_package(self):
        root = self.project("plain", "tarnwick_add_app(app SOURCES main.cc)")
        result = self.configure(root)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("the application id app is no reverse domain name", one_line(result.stderr))
        build = os.path.join(root, "build")
        run(["cmake", "--build", build])
        prefix = os.path.join(self.scratch, "plain-install")
        installed = run(["cmake", "--install", build, "--prefix", prefix])
        # Without an engine the notice gives the whole command that puts one in.
        script = os.path.join(self.prefix, "share", "tarnwick", "fetch-engine.sh")
        self.assertIn(f"no ENGINE was given, so the install ships no libflutter_engine.so; put the engine of your "
                      f"Flutter version into the bundle: {script} (--sdk FLUTTER_SDK | --revision ENGINE_REVISION) "
                      f"--bundle {prefix}/lib/app", installed.stdout + installed.stderr)
        self.assertEqual(sorted(os.listdir(os.path.join(prefix, "share"))), ["applications", "icons"])
        self.assertFalse(os.path.exists(os.path.join(prefix, "lib", "app", "libflutter_engine.so")))
        for generator in ("DEB", "TGZ"):
            with self.subTest(generator=generator):
                refused = subprocess.run(["cpack", "-G", generator], cwd=build, capture_output=True, text=True)
                self.assertNotEqual(refused.returncode, 0)
                self.assertIn("app was given no ENGINE, so a package of it would not start", one_line(refused.stderr))

    def test_a_deb_needs_a_maintainer(self):
        root = self.project("unmaintained", "tarnwick_add_app(app SOURCES main.cc ENGINE engine.so APP_ID org.example.App)")
        result = self.configure(root)
        self.assertEqual(result.returncode, 0, result.stderr)
        refused = subprocess.run(["cpack", "-G", "DEB"], cwd=os.path.join(root, "build"), capture_output=True,
                                 text=True)
        self.assertNotEqual(refused.returncode, 0)
        self.assertIn("a Debian package needs a maintainer; give tarnwick_add_app(app) MAINTAINER",
                      one_line(refused.stderr))

    def test_the_bundle_drops_what_its_layout_no_longer_copies(self):
        root = self.project("switch", "set(ASSETS_DIR debug CACHE STRING \"\")\nset(AOT app.so CACHE STRING \"\")\n"
                                      "set(aot \"\")\nif(AOT)\n  set(aot AOT_LIBRARY ${AOT})\nendif()\n"
                                      "tarnwick_add_app(app SOURCES main.cc ASSETS ${ASSETS_DIR} ${aot} NO_INSTALL)")
        build = os.path.join(root, "build")
        bundle = os.path.join(build, "bundle")
        self.assertEqual(self.configure(root).returncode, 0)
        run(["cmake", "--build", build])
        self.assertEqual(files_under(os.path.join(bundle, "flutter_assets")),
                         {"kernel_blob.bin", "shaders/ink.frag", "AssetManifest.bin", "fonts/caf\u00e9.ttf"})
        self.assertTrue(os.path.isfile(os.path.join(bundle, "libapp.so")))
        # A file of the user's own in the bundle.
        with open(os.path.join(bundle, "flutter_assets", "notes.txt"), "w") as file:
            file.write("mine")
        # Release assets and no AOT library: yesterday's compiled app must not stay.
        result = self.configure(root, "-DASSETS_DIR=release", "-DAOT=")
        self.assertEqual(result.returncode, 0, result.stderr)
        run(["cmake", "--build", build])
        self.assertEqual(files_under(os.path.join(bundle, "flutter_assets")), {"AssetManifest.bin", "notes.txt"})
        # The folders the old assets leave empty go with them.
        self.assertEqual(sorted(os.listdir(os.path.join(bundle, "flutter_assets"))), ["AssetManifest.bin", "notes.txt"])
        with open(os.path.join(bundle, "flutter_assets", "AssetManifest.bin"), "rb") as file:
            self.assertEqual(file.read(), b"release manifest")
        self.assertEqual(sorted(os.listdir(bundle)), ["app", "assets", "flutter_assets", "icudtl.dat",
                                                      "libflutter_engine.so"])

    def test_arguments_that_cannot_make_an_app_stop_the_configure(self):
        cases = [
            # (call, what the error says)
            ("tarnwick_add_app(app SOURCES main.cc ENGINE missing.so)", "ENGINE"),
            ("tarnwick_add_app(app SOURCES main.cc ASSETS icu.dat)", "is not a folder"),
            ("tarnwick_add_app(app SOURCES main.cc ICON icu.dat)", "is not a PNG"),
            ("tarnwick_add_app(app SOURCES main.cc ICON wide.png)", "the icon is 32 x 16; an app icon must be square"),
            ("tarnwick_add_app(app SOURCES main.cc ICON tiny.png)", "an app icon must be at least 16 x 16"),
            ("tarnwick_add_app(app SOURCES main.cc APP_ID [[my app]])", "application id"),
            ("tarnwick_add_app(app SOURCES main.cc TITLE [[x)tarnwick\"]])", "cannot hold"),
            ("tarnwick_add_app(app SOURCES main.cc CATEGORIES [[Audio Video]])", "is not a desktop category"),
            ("tarnwick_add_app(app SOURCES main.cc VERSION v1)", "VERSION \"v1\" must start with a digit"),
            ("tarnwick_add_app(app main.cc SOURCES main.cc)", "unknown arguments: main.cc"),
            ("tarnwick_add_app(app)", "no SOURCES"),
            ("tarnwick_add_app(one SOURCES main.cc)\ntarnwick_add_app(two SOURCES main.cc)", "BUNDLE_DIR"),
            ("tarnwick_add_app(one SOURCES main.cc APP_ID org.example.A)\n"
             "tarnwick_add_app(two SOURCES main.cc APP_ID org.example.A BUNDLE_DIR two)",
             "another app of this project installs as org.example.A already"),
            ("tarnwick_add_app(one SOURCES main.cc)\ntarnwick_add_app(one SOURCES main.cc APP_ID b BUNDLE_DIR b)",
             "another app of this project installs bin/one already"),
        ]
        for number, (call, error) in enumerate(cases):
            with self.subTest(call=call):
                result = self.configure(self.project(f"refused{number}", call))
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(error, one_line(result.stderr))


def _png(width, height):
    """A PNG of that size: red and blue in stripes two pixels wide, opaque."""
    row = b"".join(bytes([255, 0, 0, 255]) if x // 2 % 2 == 0 else bytes([0, 0, 255, 255]) for x in range(width))
    raw = b"".join(b"\x00" + row for _ in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def _png_size(path):
    with open(path, "rb") as file:
        header = file.read(24)
    assert header[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", header[16:24])


def _png_pixels(path, x, y):
    """The RGBA bytes of one pixel, as ImageMagick decodes the file."""
    return subprocess.run(["convert", f"{path}[1x1+{x}+{y}]", "-depth", "8", "rgba:-"], capture_output=True,
                          check=True).stdout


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
