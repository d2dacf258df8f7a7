"""The window icon end to end: icon files that are not plain files, icons
larger than the X server takes in one request, and the colours that reach the
window's _NET_WM_ICON property."""

import os
import re
import struct
import subprocess
import zlib

import harness


def png(width, height, rows, color_type, bit_depth=8, chunks=()):
    """A PNG file: rows (bytes, without filter bytes) of the given colour type and
    bit depth; chunks: extra (type, data) chunks before the image data."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", width, height, bit_depth, color_type, 0, 0, 0)
    raw = b"".join(b"\x00" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + b"".join(chunk(k, d) for k, d in chunks) +
            chunk(b"IDAT", zlib.compress(raw, 1)) + chunk(b"IEND", b""))


def solid_png(side, rgba):
    return png(side, side, [bytes(rgba) * side] * side, color_type=6)


class IconCase(harness.TestCase):
    def start_with_icon(self, make):
        """Starts the app with make(path) putting something at assets/icon.png."""
        bundle = self.bundle()
        path = bundle.path("assets", "icon.png")
        os.remove(path)
        make(path)
        return self.start_app({"steps": [{"frame": [20, 40, 60]}]}, bundle=bundle), path

    def icon_property(self, app, items):
        """The first `items` 32-bit items of the window's _NET_WM_ICON."""
        out = harness.wait_for(
            lambda: (lambda text: text if "=" in text else None)(self.display.run(
                ["xprop", "-id", str(app.window()), "-len", str(8 * items), "-notype", "-f", "_NET_WM_ICON", "32c",
                 "_NET_WM_ICON"])),
            what="the window's icon")
        return [int(value) for value in out.split("=", 1)[1].split(",")]


class IconFiles(IconCase):
    def test_an_icon_that_is_no_plain_file_is_left_out_with_a_line(self):
        def fifo(path):
            os.mkfifo(path)

        def huge(path):
            # Sparse: a PNG signature, then nothing for 100 MiB.
            with open(path, "wb") as file:
                file.write(b"\x89PNG\r\n\x1a\n")
                file.truncate(100 << 20)

        cases = [
            # (what is at assets/icon.png, the reason in the line)
            ("a FIFO", fifo, "is a FIFO"),
            ("a link to /dev/zero", lambda path: os.symlink("/dev/zero", path), "is a character device"),
            ("a directory", os.mkdir, "is a directory"),
            ("a huge file", huge, f"is too large ({100 << 20} bytes, at most {64 << 20})"),
        ]
        for what, make, reason in cases:
            with self.subTest(icon=what):
                app, path = self.start_with_icon(make)
                app.wait_trace("frame")
                self.assertIn(f"tarnwick: WARNING window icon {path} {reason}; starting without an icon",
                              app.lines(), app.report())
                self.assertClosedCleanly(app)


class LargeIcons(IconCase):
    def test_icons_larger_than_the_server_takes_are_scaled_down(self):
        colour = (10, 200, 30, 255)
        for side in (2048, 4096):
            with self.subTest(side=side):
                def make(path):
                    with open(path, "wb") as file:
                        file.write(solid_png(side, colour))
                app, _ = self.start_with_icon(make)
                # Scaling 16 million pixels takes seconds under a sanitizer.
                app.wait_trace("frame", timeout=60 if harness.instrumented() else 10)
                line = app.wait_stdout("window icon of")
                match = re.fullmatch(rf"tarnwick: window icon of {side} x {side} pixels is larger than the X server "
                                     r"takes in one request; scaled down to (\d+) x (\d+)", line)
                self.assertTrue(match, line)
                width, height = int(match.group(1)), int(match.group(2))
                self.assertEqual(width, height, "the proportions are kept")
                self.assertLess(width, 2048)
                self.assertGreater(width, 1800, "scaled no further than needed")
                r, g, b, a = colour
                self.assertEqual(self.icon_property(app, 3), [width, height, a << 24 | r << 16 | g << 8 | b])
                self.assertClosedCleanly(app)


class IconColours(IconCase):
    def test_the_files_values_reach_the_window_unchanged(self):
        # gAMA 1.0: a reader that converted gamma would brighten every value.
        linear = [(b"gAMA", struct.pack(">I", 100000))]
        cases = [
            # (what, the PNG, the first pixel as ARGB in _NET_WM_ICON)
            ("16-bit grey 0x8000", png(2, 2, [b"\x80\x00" * 2] * 2, color_type=0, bit_depth=16), 0xFF808080),
            ("16-bit RGBA", png(1, 1, [struct.pack(">4H", 0x8000, 0x4000, 0xFFFF, 0x8000)], color_type=6,
                                bit_depth=16), 0x808040FF),
            ("8-bit RGB with gAMA 1.0", png(1, 1, [bytes((128, 64, 200))], color_type=2, chunks=linear), 0xFF8040C8),
            ("palette with transparency", png(1, 1, [b"\x01"], color_type=3,
                                              chunks=[(b"PLTE", bytes((0, 0, 0, 90, 60, 30))), (b"tRNS", b"\xff\x40")]),
             0x405A3C1E),
            ("2-bit grey", png(1, 1, [b"\x80"], color_type=0, bit_depth=2), 0xFFAAAAAA),
        ]
        for what, data, argb in cases:
            with self.subTest(icon=what):
                def make(path):
                    with open(path, "wb") as file:
                        file.write(data)
                app, _ = self.start_with_icon(make)
                self.assertEqual(self.icon_property(app, 3)[2], argb, app.report())
                self.assertClosedCleanly(app)


if __name__ == "__main__":
    harness.main()
