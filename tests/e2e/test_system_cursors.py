"""The framework's system cursor kinds beyond the seven basic ones, end to end: each
shows the cursor of the user's X cursor theme (XCURSOR_THEME, XCURSOR_SIZE) under its
freedesktop name or an older X name, or the nearest GLFW standard shape where the
theme has none, as the X server shows it (read back through XFixes)."""

import ctypes
import os
import shutil
import tempfile

import harness
from test_plugins import cursor_image, cursor_request, send, visible

# Each kind, the names the theme is asked for, and the X name of its standard shape.
KINDS = [
    ("wait", ["wait", "watch"], "left_ptr"),
    ("progress", ["progress", "left_ptr_watch"], "left_ptr"),
    ("help", ["help", "question_arrow"], "left_ptr"),
    ("move", ["move", "fleur"], "crosshair"),
    ("precise", ["crosshair"], "crosshair"),
    ("contextMenu", ["context-menu"], "left_ptr"),
    ("cell", ["cell"], "crosshair"),
    ("verticalText", ["vertical-text"], "xterm"),
    ("alias", ["alias"], "left_ptr"),
    ("copy", ["copy"], "left_ptr"),
    ("noDrop", ["no-drop"], "left_ptr"),
    ("allScroll", ["all-scroll"], "crosshair"),
    ("zoomIn", ["zoom-in"], "left_ptr"),
    ("zoomOut", ["zoom-out"], "left_ptr"),
    ("disappearing", ["default"], "left_ptr"),
    ("resizeColumn", ["col-resize"], "sb_h_double_arrow"),
    ("resizeRow", ["row-resize"], "sb_v_double_arrow"),
    ("resizeUp", ["n-resize"], "sb_v_double_arrow"),
    ("resizeDown", ["s-resize"], "sb_v_double_arrow"),
    ("resizeLeft", ["w-resize"], "sb_h_double_arrow"),
    ("resizeRight", ["e-resize"], "sb_h_double_arrow"),
    ("resizeUpLeft", ["nw-resize"], "left_ptr"),
    ("resizeUpRight", ["ne-resize"], "left_ptr"),
    ("resizeDownLeft", ["sw-resize"], "left_ptr"),
    ("resizeDownRight", ["se-resize"], "left_ptr"),
    ("resizeUpDown", ["ns-resize", "sb_v_double_arrow"], "sb_v_double_arrow"),
    ("resizeLeftRight", ["ew-resize", "sb_h_double_arrow"], "sb_h_double_arrow"),
    ("resizeUpLeftDownRight", ["nwse-resize", "bd_double_arrow"], "left_ptr"),
    ("resizeUpRightDownLeft", ["nesw-resize", "fd_double_arrow"], "left_ptr"),
]

# One key a kind: its press tells the script to send the next request. Letters, then digits.
KEYS = [(chr(ord("a") + i), ord("A") + i) for i in range(26)] + [(str(d), ord("0") + d) for d in range(10)]

THEMES_DIR = tempfile.mkdtemp(prefix="tarnwick-cursor-themes-")
# libXcursor reads the theme path once, the first time it is asked: before the first image.
os.environ["XCURSOR_PATH"] = THEMES_DIR


class _XcursorImage(ctypes.Structure):
    _fields_ = [("version", ctypes.c_uint), ("size", ctypes.c_uint), ("width", ctypes.c_uint),
                ("height", ctypes.c_uint), ("xhot", ctypes.c_uint), ("yhot", ctypes.c_uint),
                ("delay", ctypes.c_uint), ("pixels", ctypes.POINTER(ctypes.c_uint32))]


def theme_image(theme, name, size):
    """The theme's picture of a cursor name as XFixes reports a cursor: (width, height, ARGB pixels)."""
    xcursor = ctypes.CDLL("libXcursor.so.1")
    xcursor.XcursorLibraryLoadImage.restype = ctypes.POINTER(_XcursorImage)
    xcursor.XcursorLibraryLoadImage.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int]
    xcursor.XcursorImageDestroy.argtypes = [ctypes.POINTER(_XcursorImage)]
    pointer = xcursor.XcursorLibraryLoadImage(name.encode(), theme.encode(), size)
    if not pointer:
        raise harness.HarnessError(f"the theme {theme} has no cursor {name}")
    image = pointer.contents
    result = (image.width, image.height, tuple(image.pixels[i] for i in range(image.width * image.height)))
    xcursor.XcursorImageDestroy(pointer)
    return result


def theme_has(theme, name):
    return os.path.exists(os.path.join(THEMES_DIR, theme, "cursors", name))


class ThemeCursors(harness.TestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # Only these two themes, and no "default" one that could stand in for a missing name.
        for theme in ("Adwaita", "DMZ-White"):
            source = os.path.join("/usr/share/icons", theme)
            if not os.path.isdir(os.path.join(source, "cursors")):
                raise harness.HarnessError(f"the cursor theme {theme} is not installed (scripts/install-deps.sh)")
            os.symlink(source, os.path.join(THEMES_DIR, theme))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(THEMES_DIR, ignore_errors=True)
        super().tearDownClass()

    def show_all(self, theme, size, kinds):
        """Shows the kinds one after the other with the pointer over the window; gives each
        request's response and the image the X server shows for it, and the basic arrow's."""
        steps = [send("flutter/mousecursor", "basic", hex=cursor_request("basic"))]
        for (kind, _, _), (_, code) in zip(kinds, KEYS):
            steps.append({"wait": {"call": "FlutterEngineSendPlatformMessage", "channel": "flutter/keyevent",
                                   "contains": f'"keyCode":{code},', "timeout_ms": 20000}})
            steps.append(send("flutter/mousecursor", kind, hex=cursor_request(kind)))
        app = self.start_app({"steps": steps}, env={"XCURSOR_THEME": theme, "XCURSOR_SIZE": str(size)})
        app.window()
        app.mousemove(200, 150)
        app.wait_trace("response", id="basic")
        basic = cursor_image(self.display)
        shown = {}
        for (kind, names, fallback), (key, _) in zip(kinds, KEYS):
            app.key(key)
            response = app.wait_trace("response", id=kind)["hex"]
            name = next((n for n in names if theme_has(theme, n)), fallback)
            expected = theme_image(theme, name, size)
            images = []
            harness.wait_for(lambda: images.append(cursor_image(self.display)) or images[-1] == expected,
                             timeout=5, interval=0.05, what=lambda: f"{kind} to show {theme}'s {name}")
            shown[kind] = (response, name, images[-1])
        self.assertClosedCleanly(app)
        return basic, shown

    def test_every_kind_shows_the_themes_cursor(self):
        basic, shown = self.show_all("Adwaita", 24, KINDS)
        for kind, names, _ in KINDS:
            response, name, image = shown[kind]
            self.assertEqual(response, "0000", kind)
            # Adwaita has every freedesktop name: none falls back.
            self.assertEqual(name, names[0], kind)
            self.assertEqual(image[:2], (24, 24), kind)
            self.assertNotEqual(image, basic, kind)

    def test_older_names_then_standard_shapes_where_the_theme_lacks_the_name(self):
        # DMZ has some of the older X names and few freedesktop ones; a larger size as well.
        basic, shown = self.show_all("DMZ-White", 32, KINDS)
        names = {kind: shown[kind][1] for kind, _, _ in KINDS}
        for kind in names:
            self.assertEqual(shown[kind][0], "0000", kind)
        # Each of the three ways is taken at least once.
        self.assertEqual(names["wait"], "watch")
        self.assertEqual(names["resizeLeftRight"], "sb_h_double_arrow")
        self.assertEqual(names["help"], "help")
        self.assertEqual(names["zoomIn"], "left_ptr")
        self.assertEqual(names["resizeColumn"], "sb_h_double_arrow")
        self.assertEqual(names["verticalText"], "xterm")
        self.assertEqual(shown["wait"][2][:2], (32, 32))
        self.assertNotEqual(shown["wait"][2], basic)

    def test_kinds_are_kept_and_shown_again_after_others(self):
        # A theme cursor shown again after the hand and the I-beam (made and destroyed per request).
        wait = ("wait", ["wait", "watch"], "left_ptr")
        click = ("click", [], None)
        sequence = [wait, click, ("text", [], None), wait, ("basic", [], None), wait]
        steps = []
        for i, ((kind, _, _), (_, code)) in enumerate(zip(sequence, KEYS)):
            steps.append({"wait": {"call": "FlutterEngineSendPlatformMessage", "channel": "flutter/keyevent",
                                   "contains": f'"keyCode":{code},', "timeout_ms": 20000}})
            steps.append(send("flutter/mousecursor", str(i), hex=cursor_request(kind)))
        app = self.start_app({"steps": steps}, env={"XCURSOR_THEME": "Adwaita", "XCURSOR_SIZE": "24"})
        app.window()
        app.mousemove(200, 150)
        expected = theme_image("Adwaita", "wait", 24)
        for i, ((kind, _, _), (key, _)) in enumerate(zip(sequence, KEYS)):
            app.key(key)
            self.assertEqual(app.wait_trace("response", id=str(i))["hex"], "0000", kind)
            if kind == "wait":
                harness.wait_for(lambda: cursor_image(self.display) == expected, timeout=5, interval=0.05,
                                 what=f"request {i} to show the wait cursor")
            else:
                harness.wait_for(lambda: cursor_image(self.display) != expected, timeout=5, interval=0.05,
                                 what=f"request {i} to replace the wait cursor")
        self.assertClosedCleanly(app)

    def show_each(self, kinds, env, shown):
        """Shows the kinds one after the other, as key presses ask; gives each response.
        shown(i, image): whether request i's image is on the screen."""
        steps = []
        for i, (kind, (_, code)) in enumerate(zip(kinds, KEYS)):
            steps.append({"wait": {"call": "FlutterEngineSendPlatformMessage", "channel": "flutter/keyevent",
                                   "contains": f'"keyCode":{code},', "timeout_ms": 20000}})
            steps.append(send("flutter/mousecursor", str(i), hex=cursor_request(kind)))
        app = self.start_app({"steps": steps}, env=env)
        app.window()
        app.mousemove(200, 150)
        responses = []
        for i, (kind, (key, _)) in enumerate(zip(kinds, KEYS)):
            app.key(key)
            responses.append(app.wait_trace("response", id=str(i))["hex"])
            harness.wait_for(lambda: shown(i, cursor_image(self.display)), timeout=5, interval=0.05,
                             what=f"request {i} ({kind}) to show its cursor")
        self.assertClosedCleanly(app)
        return responses

    def test_fifos_in_the_theme_are_passed_over(self):
        # A FIFO where a cursor file or an index.theme would be blocks whoever opens it
        # for reading until a writer comes, which none does.
        root = tempfile.mkdtemp(prefix="tarnwick-fifo-themes-")
        self.addCleanup(shutil.rmtree, root, ignore_errors=True)
        first, second = os.path.join(root, "first"), os.path.join(root, "second")
        for theme in ("Fifo", "Bare"):
            os.makedirs(os.path.join(first, theme, "cursors"))
            for name in ("wait", "watch", "xterm", "left_ptr", "hand2"):
                os.mkfifo(os.path.join(first, theme, "cursors", name))
            os.mkfifo(os.path.join(first, theme, "index.theme"))
        # Fifo's inheritance is read from the next directory of the path that has an index.
        os.makedirs(os.path.join(second, "Fifo"))
        with open(os.path.join(second, "Fifo", "index.theme"), "w") as file:
            file.write("[Icon Theme]\nName=Fifo\nInherits = Fifo, Adwaita\n")
        path = f"{first}:{second}:{THEMES_DIR}"
        kinds = ["wait", "text", "click"]

        expected = [theme_image("Adwaita", name, 24) for name in ("wait", "xterm", "hand2")]
        responses = self.show_each(kinds, {"XCURSOR_PATH": path, "XCURSOR_THEME": "Fifo", "XCURSOR_SIZE": "24"},
                                   lambda i, image: image == expected[i])
        self.assertEqual(responses, ["0000"] * 3)

        # Nothing usable anywhere: the wait cursor falls back to the arrow, and the arrow,
        # the I-beam and the hand come from X's core cursor font.
        seen = []
        responses = self.show_each(kinds, {"XCURSOR_PATH": path, "XCURSOR_THEME": "Bare", "XCURSOR_SIZE": "24"},
                                   lambda i, image: (visible(image) and image not in seen[:i] and
                                                     (seen.append(image) or True)))
        self.assertEqual(responses, ["0000"] * 3)


if __name__ == "__main__":
    harness.unittest.main()
