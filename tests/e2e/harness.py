"""End-to-end test harness: runs the built executable against the engine stand-in
on a private X server and drives it with real X clients.

Every e2e test file imports it (it sits beside them) and is run as
``python3 tests/e2e/test_X.py -v`` with TARNWICK_BUNDLE (the built bundle) and
TARNWICK_SOURCE (the repository) in the environment.

    import harness

    class Frames(harness.TestCase):
        def test_first_frame(self):
            app = self.start_app({"steps": [{"frame": [255, 0, 0]}]})
            app.wait_trace("frame")
            self.assertEqual(app.screenshot().pixel(10, 10), (255, 0, 0))
            self.assertEqual(app.close(), 0)

What it offers:
- Display: a private Xvfb (-displayfd, -noreset, depth 24, and any
  server_args), or Xorg with the dummy driver and two monitors (dual=True),
  optionally with openbox (wm=True, needed to iconify and activate windows).
- Bundle: a copy of TARNWICK_BUNDLE in a temporary directory that a test may
  change (replace the icon, add symbolic links, drop files).
- App: one run of an executable of the bundle with a stand-in script (a dict)
  and a trace file, a controlled environment, stdout/stderr captured to files,
  the exit status with a time-out; the trace as a list of dicts; waiting for a
  trace line or an output line; the window (xdotool), input, closing the
  window as a window manager does, screenshots and pixel colours.
- Clipboard: xclip as the other application that owns or reads the clipboard.

Every process the harness starts is killed by its pid when its test ends and
again, as a last resort, when the interpreter exits. A run fails its test when
the engine shut down with a message it delivered still unanswered.
"""

import atexit
import ctypes
import functools
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

BUNDLE = os.environ.get("TARNWICK_BUNDLE", "")
SOURCE = os.environ.get("TARNWICK_SOURCE", "")

CONVERT = "/usr/bin/convert"
IMPORT = "/usr/bin/import"

# Seconds a single X client call (xdotool, xclip, import) may take; a --sync
# call that waits for something that never happens must not hang a test.
X_CLIENT_TIMEOUT = 10

# Variables of the caller's environment that would change what the app does;
# every run starts without them, and a test sets what it needs.
# The desktop session's own: a test never reaches the developer's session bus,
# accessibility bus or settings.
SCRUBBED = (
    "EGL_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY", "XAUTHORITY",
    "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LC_TIME", "LANG",
    "DBUS_SESSION_BUS_ADDRESS", "GTK_THEME",
    "AT_SPI_BUS_ADDRESS", "NO_AT_BRIDGE", "GSETTINGS_BACKEND", "HOME", "XDG_RUNTIME_DIR",
    # the desktop's input method: a run finds none unless its test starts one
    "XMODIFIERS", "IBUS_ADDRESS", "IBUS_ADDRESS_FILE", "GTK_IM_MODULE", "QT_IM_MODULE",
    "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME",
    "TARNWICK_ROUTE", "TARNWICK_STANDIN_SCRIPT", "TARNWICK_STANDIN_TRACE",
)

# The two-monitor set-up: Xorg's dummy driver, one 1920x1080 screen that
# xrandr then splits into two outputs.
_XORG_DUMMY_CONF = """\
Section "ServerFlags"
  Option "DontVTSwitch" "true"
  Option "AllowMouseOpenFail" "true"
  Option "PciForceNone" "true"
  Option "AutoEnableDevices" "false"
  Option "AutoAddDevices" "false"
EndSection
Section "Device"
  Identifier "dev"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "mon"
  HorizSync 5.0 - 1000.0
  VertRefresh 5.0 - 200.0
  Modeline "1920x1080" 148.50 1920 2008 2052 2200 1080 1084 1089 1125 +hsync +vsync
  Modeline "1280x1024" 108.00 1280 1328 1440 1688 1024 1025 1028 1066 +hsync +vsync
EndSection
Section "Screen"
  Identifier "scr"
  Device "dev"
  Monitor "mon"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Modes "1920x1080"
    Virtual 3200 1080
  EndSubSection
EndSection
"""


# Under AddressSanitizer, Mesa and the X libraries leak at exit, from modules
# that are unloaded by then and so cannot be named. Keeping them loaded (preload)
# lets LeakSanitizer name them, and these suppressions drop their leaks. GLFW and
# Xlib are not on the list: the shell's window callbacks run beneath them, so
# suppressing them would hide the shell's own leaks.
_GL_PRELOAD = ("dri/swrast_dri.so", "libEGL.so.1", "libEGL_mesa.so.0", "libGL.so.1", "libGLX_mesa.so.0")
_LSAN_SUPPRESSIONS = """\
leak:swrast_dri.so
leak:libEGL_mesa.so
leak:libEGL.so
leak:libGLX_mesa.so
leak:libglapi.so
leak:libGLdispatch.so
leak:libLLVM
leak:atk_bridge_adaptor_init
"""
# The last is atk-bridge's (2.46): it keeps for the whole process what it reads
# when it starts (the accessibility bus's address and connection, the app's
# names), which atk_bridge_adaptor_cleanup does not free. Only that entry point
# is named, not the library: the shell's ATK objects answer requests beneath
# atk-bridge, and their own leaks must still show.

# The sanitizer runs check strings strictly (strict_string_checks): a string
# handed to a C function must end in a NUL. libxkbcommon-x11 copies the X
# server's names (not NUL-terminated) with strndup and their exact length,
# which is sound C, so its string interceptors' reports are dropped.
_ASAN_SUPPRESSIONS = """\
interceptor_via_lib:libxkbcommon-x11.so
"""

# Under ThreadSanitizer, Mesa's llvmpipe (not instrumented) destroys mutexes and
# condition variables its own threads use, which the runtime reports as races.
# Races with a frame inside Mesa are dropped; Mesa never calls back into the
# shell, so no race between two pieces of the shell's own code is hidden.
# (Ignoring Mesa's calls altogether, called_from_lib, loses its unlocks and
# gives false lock-order reports in Xlib instead.)
#
# GLib (2.74) builds its GMutex, GCond and reference counts on futexes and atomics
# of its own, which the runtime cannot see in a library that is not instrumented:
# every hand-over between GLib's worker threads (gdbus, pool) and the main context
# that the screen readers' bridge pumps looks like a race. The shell shares
# nothing with those threads but through GLib, so races with a frame in GLib,
# GObject or GIO are dropped too.
_TSAN_SUPPRESSIONS = """\
race:swrast_dri.so
race:libglib-2.0.so
race:libgobject-2.0.so
race:libgio-2.0.so
"""


class HarnessError(Exception):
    """The harness could not do what it was asked (no display, no window...)."""


# ---------------------------------------------------------------------------
# Processes

_live = []


def _spawn(args, **kwargs):
    process = subprocess.Popen(args, **kwargs)
    _live.append(process)
    return process


def _stop(process, grace=3.0):
    """Ends one process the harness started, by its pid: TERM, then KILL."""
    if process.poll() is None:
        try:
            process.terminate()
            process.wait(grace)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        except ProcessLookupError:
            pass
    if process in _live:
        _live.remove(process)


@atexit.register
def _stop_all():
    for process in list(_live):
        _stop(process, grace=1.0)


def slowdown():
    """How many times longer than the plain build's every wait may take: a sanitizer
    build starts and runs several times slower, and on a shared machine running the
    whole suite at once, slower still. A wait that ends when its condition holds costs
    nothing more for it."""
    return 3 if instrumented() else 1


def _run(args, env, timeout=X_CLIENT_TIMEOUT, check=True, input=None):
    """Runs an X client to its end; gives its stdout as text."""
    timeout *= slowdown()
    try:
        done = subprocess.run(args, env=env, input=input, capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired as expired:
        raise HarnessError(f"{args[0]} did not finish within {timeout} s: {' '.join(map(str, args))}") from expired
    if check and done.returncode != 0:
        raise HarnessError(f"{' '.join(map(str, args))} failed ({done.returncode}): "
                           f"{done.stderr.decode(errors='replace').strip()}")
    return done.stdout.decode(errors="replace")


def wait_for(predicate, timeout=10.0, interval=0.02, what="condition"):
    """Polls until predicate() gives a true value, and gives it; fails after timeout seconds.

    what: the text of the failure, or a function that makes it (called only on failure).
    The timeout is the plain build's; slowdown() stretches it.
    """
    timeout *= slowdown()
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            text = what() if callable(what) else what
            raise AssertionError(f"timed out after {timeout} s waiting for {text}")
        time.sleep(interval)


# ---------------------------------------------------------------------------
# The X server

class Display:
    """A private X server, its optional window manager, and X client calls on it."""

    def __init__(self, width=1920, height=1080, wm=False, dual=False, server_args=()):
        self.width, self.height = width, height
        self.wm, self.dual = wm, dual
        self.server_args = tuple(server_args)
        self.name = None
        self._dir = None
        self._server = None
        self._wm = None

    def start(self):
        self._dir = tempfile.mkdtemp(prefix="tarnwick-x-")
        read, write = os.pipe()
        try:
            if self.dual:
                conf = os.path.join(self._dir, "xorg-dummy.conf")
                with open(conf, "w") as file:
                    file.write(_XORG_DUMMY_CONF)
                args = ["Xorg", "-displayfd", str(write), "-noreset", "-nolisten", "tcp",
                        "-config", conf, "-logfile", os.path.join(self._dir, "Xorg.log")]
            else:
                args = ["Xvfb", "-displayfd", str(write), "-screen", "0",
                        f"{self.width}x{self.height}x24", "-nolisten", "tcp", "-noreset"]
            args += self.server_args
            with open(os.path.join(self._dir, "server.log"), "w") as log:
                self._server = _spawn(args, pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=log)
            os.close(write)
            write = -1
            number = b""
            deadline = time.monotonic() + 20
            while not number.endswith(b"\n"):
                if time.monotonic() > deadline or self._server.poll() is not None:
                    raise HarnessError(f"the X server did not start: {args[0]} (see {self._dir})")
                chunk = os.read(read, 16)
                if not chunk:
                    raise HarnessError(f"the X server ended before giving its display: {self._dir}")
                number += chunk
        finally:
            os.close(read)
            if write >= 0:
                os.close(write)
        self.name = ":" + number.decode().strip()
        if self.dual:
            self.xrandr("--addmode", "DUMMY1", "1280x1024")
            self.xrandr("--output", "DUMMY1", "--mode", "1280x1024", "--right-of", "DUMMY0")
            self.xrandr("--output", "DUMMY0", "--set", "WIDTH_MM", "600", "--set", "HEIGHT_MM", "340")
        if self.wm:
            self._wm = _spawn(["openbox", "--sm-disable"], env=self.client_env(),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            # Openbox names itself the screen's manager before it has loaded its theme and
            # taken over the screen; its theme's name is the last thing it sets on start-up.
            def started():
                out = self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK", "_OB_THEME"], check=False)
                return "window id" in out and "_OB_THEME(" in out
            wait_for(started, timeout=10, what="openbox to manage the screen")
        return self

    def stop(self):
        if self._wm is not None:
            _stop(self._wm)
        if self._server is not None:
            _stop(self._server)
        if self._dir is not None:
            shutil.rmtree(self._dir, ignore_errors=True)
        self._wm = self._server = self._dir = None

    def env(self, extra=None):
        """The environment for a client of this display."""
        env = {k: v for k, v in os.environ.items() if k not in SCRUBBED}
        env["DISPLAY"] = self.name
        # Mesa's llvmpipe starts a thread per core otherwise.
        env["LP_NUM_THREADS"] = "2"
        for key, value in (extra or {}).items():
            if value is None:
                env.pop(key, None)
            else:
                env[key] = value
        return env

    def client_env(self):
        """The environment of the harness's own X clients: xdotool needs a UTF-8
        locale to type characters beyond ASCII."""
        return self.env({"LANG": "C.UTF-8"})

    def run(self, args, timeout=X_CLIENT_TIMEOUT, check=True, input=None):
        return _run(args, self.client_env(), timeout=timeout, check=check, input=input)

    def xrandr(self, *args):
        return self.run(["xrandr", *args])

    def xdotool(self, *args, timeout=X_CLIENT_TIMEOUT):
        return self.run(["xdotool", *map(str, args)], timeout=timeout)

    def set_resources(self, text):
        """Merges X resources, e.g. 'Xft.dpi: 192' for a content scale of 2 (read when GLFW starts)."""
        self.run(["xrdb", "-merge"], input=text.encode())

    def clear_resources(self):
        self.run(["xrdb", "-remove"], check=False)

    # Input goes through XTEST, as from real devices, to the pointer's window
    # or the focused one; synthetic events sent to a window are not used.
    def pointer(self):
        """The pointer's position on the screen; None while the window under it is being destroyed
        (xdotool then fails with BadWindow, and the next look finds the window gone)."""
        try:
            output = self.xdotool("getmouselocation")
        except HarnessError as error:
            if "BadWindow" in str(error):
                return None
            raise
        fields = dict(item.split(":") for item in output.split())
        return int(fields["x"]), int(fields["y"])

    def mousemove(self, x, y, window=None):
        """Moves the pointer to (x, y) on the screen, or inside the window with that id, and
        waits until it is there (xdotool's own --sync waits for ever when it is there already)."""
        if window is None:
            target = (x, y)
            self.xdotool("mousemove", x, y)
        else:
            left, top, _, _ = self.window_geometry(window)
            target = (left + x, top + y)
            self.xdotool("mousemove", "--window", window, x, y)
        wait_for(lambda: self.pointer() == target, timeout=X_CLIENT_TIMEOUT, what=f"the pointer to reach {target}")

    def window_geometry(self, window):
        """(x, y, width, height) of a window on the screen."""
        values = dict(line.split("=", 1) for line in self.xdotool("getwindowgeometry", "--shell", window).split())
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def click(self, button=1):
        self.xdotool("click", button)

    def key(self, *keys):
        self.xdotool("key", *keys)

    def type(self, text, delay_ms=50):
        # Without a delay the first character is sometimes lost.
        self.xdotool("type", "--delay", delay_ms, text)

    def setxkbmap(self, layout, variant="", options=()):
        """Loads a keyboard layout (or several, "us,ru") into the server, replacing every option."""
        args = ["setxkbmap", "-layout", layout, "-variant", variant, "-option", ""]
        for option in options:
            args += ["-option", option]
        self.run(args)

    def press_codes(self, *codes):
        """Key events by X key code, so that the layout in force decides what they mean: +code presses
        a key, -code releases it. Each is through XTest, as from a real keyboard, and processed by the
        server before the next. xdotool cannot do this: it has no key-code option, and it locks XKB
        group 0 around every key it sends, which undoes a group switch."""
        press_key_codes(self, codes)

    def screenshot(self, window="root"):
        """The screen (or one window, by id) as an Image."""
        try:
            done = subprocess.run([IMPORT, "-window", str(window), "-depth", "8", "ppm:-"], env=self.client_env(),
                                  capture_output=True, timeout=X_CLIENT_TIMEOUT)
        except subprocess.TimeoutExpired as expired:
            raise HarnessError("import did not finish") from expired
        if done.returncode != 0:
            raise HarnessError(f"import failed: {done.stderr.decode(errors='replace').strip()}")
        return Image.from_ppm(done.stdout)


class Image:
    """An RGB picture read from a binary PPM."""

    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    @staticmethod
    def from_ppm(data):
        fields, at = [], 0
        # The header: "P6", width, height, maximum value, each after white space
        # and comments, then one white-space byte and the pixels.
        while len(fields) < 4:
            while data[at:at + 1].isspace():
                at += 1
            if data[at:at + 1] == b"#":
                at = data.index(b"\n", at)
                continue
            end = at
            while not data[end:end + 1].isspace():
                end += 1
            fields.append(data[at:end])
            at = end
        if fields[0] != b"P6" or fields[3] != b"255":
            raise HarnessError(f"not an 8-bit binary PPM: {fields}")
        width, height = int(fields[1]), int(fields[2])
        rgb = data[at + 1:at + 1 + width * height * 3]
        if len(rgb) != width * height * 3:
            raise HarnessError("the PPM is truncated")
        return Image(width, height, rgb)

    @staticmethod
    def from_file(path):
        """Any picture ImageMagick reads (PNG...), through convert."""
        done = subprocess.run([CONVERT, path, "-depth", "8", "ppm:-"], capture_output=True, timeout=X_CLIENT_TIMEOUT, check=True)
        return Image.from_ppm(done.stdout)

    def pixel(self, x, y):
        if not (0 <= x < self.width and 0 <= y < self.height):
            raise IndexError(f"({x}, {y}) lies outside {self.width}x{self.height}")
        at = (y * self.width + x) * 3
        return tuple(self.rgb[at:at + 3])

    def save(self, path):
        with open(path, "wb") as file:
            file.write(b"P6\n%d %d\n255\n" % (self.width, self.height) + self.rgb)


def press_key_codes(display, codes):
    """The key events of Display.press_codes, through libXtst."""
    xlib = ctypes.CDLL("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xtst = ctypes.CDLL("libXtst.so.6")
    xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    connection = xlib.XOpenDisplay(display.name.encode())
    if not connection:
        raise HarnessError(f"cannot open display {display.name}")
    try:
        for code in codes:
            if not 8 <= abs(code) <= 255:
                raise HarnessError(f"no X key code: {code}")
            if not xtst.XTestFakeKeyEvent(connection, abs(code), 1 if code > 0 else 0, 0):
                raise HarnessError("the X server has no XTEST extension")
            xlib.XSync(connection, 0)
    finally:
        xlib.XCloseDisplay(connection)


def close_window(display, window):
    """Asks the window to close as a window manager does (ICCCM WM_DELETE_WINDOW).

    The xdotool of Debian 12 has no windowclose, and windowkill ends the
    connection instead of asking; so the client message is sent through Xlib.
    """
    xlib = ctypes.CDLL("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    connection = xlib.XOpenDisplay(display.name.encode())
    if not connection:
        raise HarnessError(f"cannot open display {display.name}")
    try:
        event = Event()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = int(window)
        event.xclient.message_type = xlib.XInternAtom(connection, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = xlib.XInternAtom(connection, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        if not xlib.XSendEvent(connection, int(window), 0, 0, ctypes.byref(event)):
            raise HarnessError("XSendEvent refused the close request")
        xlib.XFlush(connection)
    finally:
        xlib.XCloseDisplay(connection)


# ---------------------------------------------------------------------------
# The bundle and the app

class Bundle:
    """A private copy of the built bundle that a test may change."""

    def __init__(self, source=None):
        source = source or BUNDLE
        if not source or not os.path.isdir(source):
            raise HarnessError("TARNWICK_BUNDLE does not name the built bundle")
        self._root = tempfile.mkdtemp(prefix="tarnwick-bundle-")
        self.dir = os.path.join(self._root, "bundle")
        shutil.copytree(source, self.dir, symlinks=True)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def remove(self):
        shutil.rmtree(self._root, ignore_errors=True)


class App:
    """One run of an executable of the bundle against the stand-in.

    script: the stand-in's script as a dict (None: the stand-in's demo).
    env: overrides of the environment; a value of None unsets the variable. By
      default LANG is en_US.UTF-8, HOME and XDG_CONFIG_HOME name an empty
      directory of the run's own, NO_AT_BRIDGE is 1, and no other locale variable, no
      TARNWICK_ROUTE, no EGL_PLATFORM and no WAYLAND_DISPLAY is set.
    executable: the path of the program, or its name in the bundle.
    """

    def __init__(self, display, script=None, env=None, executable="tarnwick", bundle=None, args=()):
        self.display = display
        self.dir = tempfile.mkdtemp(prefix="tarnwick-run-")
        bundle_dir = bundle.dir if isinstance(bundle, Bundle) else (bundle or BUNDLE)
        self.executable = executable if os.path.sep in executable else os.path.join(bundle_dir, executable)
        self.trace_path = os.path.join(self.dir, "trace.jsonl")
        self.stdout_path = os.path.join(self.dir, "stdout.txt")
        self.stderr_path = os.path.join(self.dir, "stderr.txt")
        home = os.path.join(self.dir, "home")
        os.makedirs(home)
        # NO_AT_BRIDGE: without a session bus, a run would otherwise say once that screen
        # readers cannot see it; the accessibility tests unset it.
        settings = {"LANG": "en_US.UTF-8", "HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
                    "NO_AT_BRIDGE": "1", "TARNWICK_STANDIN_TRACE": self.trace_path}
        if script is not None:
            script_path = os.path.join(self.dir, "script.json")
            with open(script_path, "w") as file:
                json.dump(script, file)
            settings["TARNWICK_STANDIN_SCRIPT"] = script_path
        settings.update(_sanitizer_settings(self.executable, self.dir))
        settings.update(env or {})
        if settings.get("NO_AT_BRIDGE") is None and "ASAN_OPTIONS" in settings:
            # GLib, libdbus and atk-bridge have no frame pointers: with the fast unwinder a
            # leak beneath them shows only malloc and g_malloc, and the suppressions could
            # not tell atk-bridge's own leaks from the shell's.
            settings["ASAN_OPTIONS"] += ":fast_unwind_on_malloc=0"
        self.env = display.env(settings)
        self.args = [self.executable, *args]
        self.process = None
        self.returncode = None
        self._window = None
        self._trace_lines = []
        self._trace_offset = 0

    def start(self, stdout=None, **spawn):
        """Starts the run; stdout: what its standard output goes to instead of the
        run's file (subprocess.PIPE: a pipe the test reads, or does not, as process.stdout);
        spawn: further arguments of subprocess.Popen (user, preexec_fn, ...)."""
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.process = _spawn(self.args, env=self.env, stdout=out if stdout is None else stdout, stderr=err,
                                  stdin=subprocess.DEVNULL, cwd=self.dir, **spawn)
        return self

    @property
    def pid(self):
        return self.process.pid

    def running(self):
        return self.process is not None and self.process.poll() is None

    def wait(self, timeout=20.0):
        """Waits for the program to end and gives its exit status; kills it and fails after timeout seconds."""
        timeout *= slowdown()
        try:
            self.returncode = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            report = self.report(threads=True)
            _stop(self.process)
            raise AssertionError(f"{self.executable} did not exit within {timeout} s\n{report}")
        if self.process in _live:
            _live.remove(self.process)
        return self.returncode

    def kill(self):
        if self.process is not None:
            _stop(self.process)

    def cleanup(self):
        """Ends the run and removes its files; fails a run that broke the rule of
        check_every_message_answered (its files are read before they go)."""
        self.kill()
        try:
            self.check_every_message_answered()
        finally:
            shutil.rmtree(self.dir, ignore_errors=True)

    def check_every_message_answered(self):
        """Every message the engine delivered with a response handle must have been
        answered by the time the shell shuts the engine down: an unanswered one leaves a
        Dart caller waiting for ever. A run that never reached shutdown is not judged."""
        for line in self.trace("FlutterEngineShutdown"):
            unanswered = line.get("unanswered_messages", 0)
            if unanswered > 0:
                raise AssertionError(f"the engine shut down with {unanswered} message(s) never answered\n"
                                     f"{self.report()}")

    # Output -------------------------------------------------------------
    @property
    def stdout(self):
        with open(self.stdout_path, "rb") as file:
            return file.read().decode(errors="replace")

    @property
    def stderr(self):
        with open(self.stderr_path, "rb") as file:
            return file.read().decode(errors="replace")

    def lines(self):
        """Standard output as a list of lines."""
        return self.stdout.splitlines()

    def wait_stdout(self, text, timeout=10.0):
        """Waits until a line of standard output contains text; gives that line."""
        def found():
            return next((line for line in self.lines() if text in line), None)
        return wait_for(found, timeout, what=lambda: f"a line with {text!r} on standard output\n{self.report(threads=True)}")

    # The trace ----------------------------------------------------------
    def trace(self, call=None, **fields):
        """The trace lines written so far (those of `call` with the given field values, if given)."""
        self._read_trace()
        return [line for line in self._trace_lines if _matches(line, call, fields)]

    def wait_trace(self, call=None, predicate=None, timeout=10.0, count=1, **fields):
        """Waits until `count` trace lines match (call, field values, predicate); gives the last of them."""
        def found():
            lines = [line for line in self.trace(call, **fields) if predicate is None or predicate(line)]
            return lines[count - 1] if len(lines) >= count else None
        return wait_for(found, timeout,
                        what=lambda: f"{count} trace line(s) of {call or 'any call'} {fields}\n{self.report(threads=True)}")

    def _read_trace(self):
        try:
            with open(self.trace_path, "rb") as file:
                file.seek(self._trace_offset)
                data = file.read()
        except FileNotFoundError:
            return
        end = data.rfind(b"\n")
        if end < 0:
            return
        # A line still being written has no line break yet: leave it for the next read.
        for raw in data[:end].split(b"\n"):
            if raw.strip():
                self._trace_lines.append(json.loads(raw))
        self._trace_offset += end + 1

    # The window and input -----------------------------------------------
    def window(self, timeout=10.0):
        """The id of the app's visible window (found by its pid, so the title does not matter)."""
        if self._window is None:
            try:
                out = self.display.xdotool("search", "--sync", "--onlyvisible", "--pid", self.pid, timeout=timeout)
            except HarnessError as error:
                raise HarnessError(f"{error}\n{self.report(threads=True)}") from error
            ids = out.split()
            if not ids:
                raise HarnessError(f"no visible window of pid {self.pid}")
            self._window = int(ids[0])
        return self._window

    def title(self):
        return self.display.xdotool("getwindowname", self.window()).strip()

    def geometry(self):
        """(x, y, width, height) of the window on the screen."""
        return self.display.window_geometry(self.window())

    def focus(self):
        self.display.xdotool("windowfocus", "--sync", self.window())

    def mousemove(self, x, y):
        """Moves the pointer to (x, y) inside the window, through XTEST."""
        self.display.mousemove(x, y, window=self.window())

    def click(self, button=1):
        self.display.click(button)

    def key(self, *keys):
        self.display.key(*keys)

    def type(self, text, delay_ms=50):
        self.display.type(text, delay_ms)

    def press_codes(self, *codes):
        self.display.press_codes(*codes)

    def move(self, x, y):
        self.display.xdotool("windowmove", "--sync", self.window(), x, y)

    def resize(self, width, height):
        self.display.xdotool("windowsize", "--sync", self.window(), width, height)

    def minimize(self):
        """Iconifies the window; needs a display with wm=True (without one it would wait for ever)."""
        self.display.xdotool("windowminimize", "--sync", self.window())

    def activate(self):
        self.display.xdotool("windowactivate", "--sync", self.window())

    def screenshot(self):
        """The window's content as an Image."""
        return self.display.screenshot(self.window())

    def request_close(self):
        """Asks the window to close, as the window manager does when the user closes it."""
        close_window(self.display, self.window())

    def close(self, timeout=20.0):
        """Asks the window to close and gives the exit status."""
        self.request_close()
        return self.wait(timeout)

    # Diagnostics --------------------------------------------------------
    def report(self, threads=False):
        """The run's output and the end of its trace, for a failure message; with
        threads, also where each thread of a run still going is, to tell a hang from
        a slow machine."""
        try:
            with open(self.trace_path, "rb") as file:
                trace = file.read().decode(errors="replace").splitlines()[-15:]
        except FileNotFoundError:
            trace = ["(no trace)"]
        status = self.process.poll() if self.process is not None else None
        return (f"--- {self.executable} (pid {self.pid if self.process else '-'}, status {status})\n"
                f"--- stdout:\n{self.stdout}--- stderr:\n{self.stderr}--- trace (last lines):\n" + "\n".join(trace)
                + (self._threads() if threads and status is None else ""))

    def _threads(self):
        gdb = shutil.which("gdb")
        if gdb is None or self.process is None:
            return ""
        try:
            done = subprocess.run([gdb, "-p", str(self.pid), "-batch", "-nx", "-ex", "thread apply all bt"],
                                  capture_output=True, timeout=60)
        except subprocess.TimeoutExpired:
            return "\n--- threads: gdb did not finish within 60 s"
        stacks = [line for line in done.stdout.decode(errors="replace").splitlines()
                  if line.startswith(("Thread ", "#"))]
        return "\n--- threads:\n" + ("\n".join(stacks) if stacks else done.stderr.decode(errors="replace"))


@functools.cache
def instrumented():
    """Whether the bundle's executable runs under a sanitizer (several times slower)."""
    if not BUNDLE:
        return False
    try:
        linked = subprocess.run(["ldd", os.path.join(BUNDLE, "tarnwick")], capture_output=True, text=True,
                                timeout=X_CLIENT_TIMEOUT).stdout
    except subprocess.TimeoutExpired:
        return False
    return "libasan" in linked or "libtsan" in linked


def _sanitizer_settings(executable, directory):
    """The environment a sanitizer build of the executable needs so that only its
    own faults fail a run (see _ASAN_SUPPRESSIONS, _LSAN_SUPPRESSIONS, _TSAN_SUPPRESSIONS); nothing
    for an ordinary build."""
    try:
        linked = _run(["ldd", executable], os.environ, check=False)
    except HarnessError:
        return {}

    def runtime(name):
        return next((line.split("=>")[1].split()[0] for line in linked.splitlines()
                     if name in line and "=>" in line), None)

    def options(variable, file_name, suppressions):
        path = os.path.join(directory, file_name)
        with open(path, "w") as file:
            file.write(suppressions)
        value = f"suppressions={path}:print_suppressions=0"
        return os.environ[variable] + ":" + value if os.environ.get(variable) else value

    asan = runtime("libasan.so")
    if asan is not None:
        libraries = "/usr/lib/x86_64-linux-gnu"
        preload = [asan] + [os.path.join(libraries, name) for name in _GL_PRELOAD
                            if os.path.exists(os.path.join(libraries, name))]
        return {"LD_PRELOAD": " ".join(preload), "LSAN_OPTIONS": options("LSAN_OPTIONS", "lsan.supp", _LSAN_SUPPRESSIONS),
                "ASAN_OPTIONS": options("ASAN_OPTIONS", "asan.supp", _ASAN_SUPPRESSIONS)}
    if runtime("libtsan.so") is not None:
        return {"TSAN_OPTIONS": options("TSAN_OPTIONS", "tsan.supp", _TSAN_SUPPRESSIONS)}
    return {}


def _matches(line, call, fields):
    if call is not None and line.get("call") != call:
        return False
    return all(line.get(key) == value for key, value in fields.items())


# ---------------------------------------------------------------------------
# The clipboard's other application

class Clipboard:
    """xclip as the other application: it owns the clipboard, or reads it."""

    def __init__(self, display):
        self.display = display
        self._owner = None

    def set(self, text, timeout=10.0):
        """Makes xclip own the clipboard with text, and waits until it does."""
        self.release()
        # -quiet keeps xclip in the foreground, so its pid is the owner's.
        self._owner = _spawn(["xclip", "-selection", "clipboard", "-i", "-quiet"], env=self.display.client_env(),
                             stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self._owner.stdin.write(text.encode())
        self._owner.stdin.close()
        wait_for(lambda: self.get() == text, timeout, what="xclip to own the clipboard")

    def get(self):
        """The clipboard's text, or None when nobody offers text."""
        try:
            done = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=self.display.client_env(),
                                  capture_output=True, timeout=X_CLIENT_TIMEOUT)
        except subprocess.TimeoutExpired as expired:
            raise HarnessError("xclip -o did not finish") from expired
        return done.stdout.decode(errors="replace") if done.returncode == 0 else None

    def release(self):
        if self._owner is not None:
            _stop(self._owner)
            self._owner = None


# ---------------------------------------------------------------------------
# The test case

class TestCase(unittest.TestCase):
    """A test case with one private display for the whole class.

    Set DISPLAY_OPTIONS in a subclass to choose it, e.g. {"wm": True} or
    {"dual": True}. start_app() starts a run that ends with the test.
    """

    DISPLAY_OPTIONS = {}

    @classmethod
    def setUpClass(cls):
        if not BUNDLE:
            raise unittest.SkipTest("TARNWICK_BUNDLE is not set")
        cls.display = Display(**cls.DISPLAY_OPTIONS).start()

    @classmethod
    def tearDownClass(cls):
        cls.display.stop()

    def start_app(self, script=None, **kwargs):
        """Starts an App (arguments as App's); it is killed and removed when the test ends."""
        app = App(self.display, script, **kwargs).start()
        self.addCleanup(app.cleanup)
        return app

    def bundle(self):
        """A private copy of the bundle, removed when the test ends."""
        copy = Bundle()
        self.addCleanup(copy.remove)
        return copy

    def clipboard(self):
        clipboard = Clipboard(self.display)
        self.addCleanup(clipboard.release)
        return clipboard

    def setUp(self):
        # The pointer position one test leaves must not reach the next: park it
        # in the screen's far corner, outside where windows open.
        self.display.mousemove(self.display.width - 1, self.display.height - 1)

    def assertClosedCleanly(self, app, timeout=20.0):
        """Closes the window as the window manager would: status 0, closing line last."""
        status = app.close(timeout)
        self.assertEqual(status, 0, app.report())
        lines = app.lines()
        self.assertTrue(lines and lines[-1] == "tarnwick: closing application", app.report())


def main():
    """Runs the calling test file's tests; fails at once without a bundle to test."""
    if not BUNDLE or not os.path.isdir(BUNDLE):
        print("harness: TARNWICK_BUNDLE must name the built bundle", file=sys.stderr)
        sys.exit(2)
    unittest.main(module="__main__")


def demo(bundle, screenshot, seconds=4.0):
    """Shows the stand-in's demo on a private Xvfb: moves the pointer and presses
    keys so the colour changes, saves a screenshot, closes the window; gives the
    app's exit status. scripts/run-demo.sh calls it when there is no display."""
    display = Display(width=1024, height=768).start()
    app = None
    try:
        app = App(display, script=None, bundle=bundle).start()
        app.window(timeout=20)
        app.wait_trace("frame", timeout=20)
        x, y, width, height = app.geometry()
        steps = 8
        for step in range(steps):
            app.mousemove(width * (step + 1) // (steps + 1), height * (steps - step) // (steps + 1))
            if step % 2 == 1:
                app.key("asdf"[step // 2])
            time.sleep(seconds / steps)
        frames = app.trace("frame")
        done = subprocess.run([IMPORT, "-window", str(app.window()), screenshot], env=display.client_env(),
                              capture_output=True, timeout=X_CLIENT_TIMEOUT)
        if done.returncode != 0:
            raise HarnessError(f"import failed: {done.stderr.decode(errors='replace').strip()}")
        status = app.close()
        colours = sorted({(f["r"], f["g"], f["b"]) for f in frames})
        print(f"run-demo: {len(frames)} frames in {len(colours)} colours; screenshot {screenshot}; "
              f"exit status {status}")
        if status != 0:
            print(app.report(), file=sys.stderr)
        return status
    finally:
        if app is not None:
            app.cleanup()
        display.stop()


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print("usage: harness.py BUNDLE SCREENSHOT   (the demo under a private Xvfb)", file=sys.stderr)
        sys.exit(2)
    sys.exit(demo(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])))
