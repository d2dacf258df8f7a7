"""External textures end to end: the engine stand-in asks the texture test
application's plugin for frames (see tests/e2e/apps/texture_app.cc for its
textures 1 to 6) and traces the texture it gets back, read back with OpenGL."""

import re

import harness

GL_TEXTURE_2D = 3553
GL_RGBA8 = 32856
# Texture 1's 2 x 2 pixels: red, green, blue, white.
RGBW = "ff0000ff" "00ff00ff" "0000ffff" "ffffffff"


def texture(id, pixels=0, width=100, height=100):
    return {"texture": {"id": id, "width": width, "height": height, "pixels": pixels}}


# The plugin's own thread registers texture 6, marks it and unregisters it; once
# that is done every registration of the plugin is in place.
SETTLED = {"wait": {"call": "FlutterEngineUnregisterExternalTexture", "timeout_ms": 10000}}


class Textures(harness.TestCase):
    def start(self, steps):
        return self.start_app({"steps": [SETTLED, *steps]}, executable="texture_app")

    def frames(self, app, count):
        app.wait_trace("texture", count=count)
        return app.trace("texture")

    def test_unknown_texture_ids_get_the_line_and_no_texture(self):
        # 6 was registered and unregistered by the plugin's thread.
        app = self.start([texture(999), texture(6)])
        frames = self.frames(app, 2)
        for frame in frames:
            self.assertFalse(frame["result"], app.report())
            self.assertEqual(frame["name"], 0)
        lines = app.lines()
        self.assertIn("tarnwick: no texture handler found for Texture ID: 999", lines)
        self.assertIn("tarnwick: no texture handler found for Texture ID: 6", lines)
        self.assertClosedCleanly(app)

    def test_buffer_is_uploaded_at_its_own_size_into_one_texture(self):
        app = self.start([texture(1, pixels=4), texture(1, pixels=4, width=640, height=480)])
        first, second = self.frames(app, 2)
        for frame in (first, second):
            self.assertTrue(frame["result"], app.report())
            self.assertEqual(frame["target"], GL_TEXTURE_2D)
            self.assertEqual(frame["format"], GL_RGBA8)
            self.assertEqual((frame["texture_width"], frame["texture_height"]), (2, 2))
            self.assertEqual(frame["pixels_hex"], RGBW)
        self.assertNotEqual(first["name"], 0)
        self.assertEqual(second["name"], first["name"])
        lines = app.lines()
        self.assertIn("tarnwick: texture_app: handler asked for 100x100", lines)
        self.assertIn("tarnwick: texture_app: handler asked for 640x480", lines)
        self.assertClosedCleanly(app)

    def test_buffers_with_nothing_to_show_give_no_texture(self):
        # 2: empty buffer; 3: 15 bytes for 2 x 2 pixels; 4: no frame. Texture 5
        # then gets the name after texture 1's, so none was made in between.
        app = self.start([texture(1), texture(2), texture(3), texture(4), texture(5, pixels=1)])
        first, empty, short, none, last = self.frames(app, 5)
        self.assertTrue(first["result"], app.report())
        for frame in (empty, short, none):
            self.assertFalse(frame["result"], app.report())
            self.assertEqual(frame["name"], 0)
        self.assertTrue(last["result"])
        self.assertEqual(last["pixels_hex"], "808080ff")
        self.assertEqual(last["name"], first["name"] + 1, app.report())
        refused = [line for line in app.lines() if "refused the pixel buffer" in line]
        self.assertEqual(refused, ["tarnwick: refused the pixel buffer of Texture ID 3: "
                                   "15 bytes do not hold 2x2 RGBA pixels"])
        self.assertClosedCleanly(app)

    def test_registry_calls_from_another_thread_reach_the_engine_on_the_main_thread(self):
        app = self.start([])
        app.wait_stdout("texture_app: thread registered")
        self.assertIn("tarnwick: texture_app: thread registered 6, marked: ok, unregistered: ok", app.lines(),
                      app.report())
        # The trace's writer may still hold the last calls when the line is out.
        app.wait_trace("FlutterEngineUnregisterExternalTexture", id=6)
        calls = [(line["call"], line["id"]) for line in app.trace()
                 if line["call"].endswith("ExternalTexture") or line["call"].endswith("FrameAvailable")]
        self.assertEqual(calls, [("FlutterEngineRegisterExternalTexture", id) for id in range(1, 7)] + [
            ("FlutterEngineMarkExternalTextureFrameAvailable", 6),
            ("FlutterEngineUnregisterExternalTexture", 6),
        ])
        for line in app.trace():
            if line["call"].endswith("ExternalTexture") or line["call"].endswith("FrameAvailable"):
                self.assertTrue(line["on_main"], line)
                self.assertEqual(line["result"], 0, line)
        self.assertClosedCleanly(app)



def draws(id, count=20, pixels=2):
    """The texture asked for every 50 ms: a plugin's thread has its first frame ready at some point among them."""
    return {"repeat": {"count": count, "steps": [texture(id, pixels=pixels), {"sleep_ms": 50}]}}


class NewerKinds(harness.TestCase):
    """tests/e2e/apps/gpu_texture_app.cc: 1 RGBA, 2 the same pixels in BGRA, 3 a GPU texture, 4 pushed."""

    def test_bgra_and_rgba_buffers_read_back_the_same(self):
        app = self.start_app({"steps": [texture(1, pixels=4), texture(2, pixels=4)]}, executable="gpu_texture_app")
        app.wait_trace("texture", count=2)
        rgba, bgra = app.trace("texture")
        for frame in (rgba, bgra):
            self.assertTrue(frame["result"], app.report())
            self.assertEqual(frame["format"], GL_RGBA8)
            self.assertEqual(frame["pixels_hex"], RGBW, app.report())
        self.assertNotEqual(rgba["name"], bgra["name"])
        self.assertEqual(app.close(20.0), 0, app.report())

    def test_gpu_texture_rendered_on_the_plugins_thread_is_drawn_as_it_is(self):
        # The plugin renders once asked: the first draw has no frame, and once it is
        # rendered every draw gets the same texture of the plugin's, each frame released once.
        app = self.start_app({"steps": [draws(3)]}, executable="gpu_texture_app")
        app.wait_trace("texture", count=20)
        first = app.trace("texture")[0]
        self.assertFalse(first["result"], app.report())
        self.assertEqual(first["name"], 0)
        frames = [frame for frame in app.trace("texture") if frame["result"]]
        self.assertTrue(frames, app.report())
        rendered = [line for line in app.lines() if "gpu_texture_app: rendered texture" in line]
        self.assertEqual(len(rendered), 1, app.report())
        self.assertTrue(rendered[0].endswith("marked: ok"), rendered)
        for frame in frames:
            self.assertTrue(frame["result"], app.report())
            self.assertEqual(frame["target"], GL_TEXTURE_2D)
            self.assertEqual(frame["format"], GL_RGBA8)
            # The plugin's own texture, not a copy: its name is the one the plugin printed.
            self.assertIn(f"rendered texture {frame['name']} ", rendered[0])
            self.assertEqual((frame["texture_width"], frame["texture_height"]), (2, 1))
            self.assertEqual(frame["pixels_hex"], "ff00ffff" "00ffffff", app.report())
        status = app.close(20.0)
        self.assertEqual(status, 0, app.report())
        self.assertIn(f"tarnwick: gpu_texture_app: context destroyed; frames given: {len(frames)}, "
                      f"released: {len(frames)}", app.lines(), app.report())

    def test_pushed_texture_shows_frames_in_order_and_ends_on_the_last(self):
        # The upload thread tells the engine after each upload; frames pushed
        # meanwhile replace each other, so the draws see some of the three in order,
        # ending on the last, each in one of the texture's two textures.
        pushed = ["ff0000ff" * 2, "00ff00ff" * 2, "0000ffff" "ffffffff"]
        app = self.start_app({"steps": [draws(4)]}, executable="gpu_texture_app")
        app.wait_trace("texture", count=20)
        frames = [frame for frame in app.trace("texture") if frame["result"]]
        self.assertTrue(frames, app.report())
        self.assertIn("tarnwick: gpu_texture_app: pushed 3 frames", app.lines(), app.report())
        self.assertIn("tarnwick: gpu_texture_app: short frame: refused the pushed frame of Texture ID 4: "
                      "3 bytes do not hold 2x1 pixels", app.lines())
        seen = []
        for frame in frames:
            self.assertEqual((frame["texture_width"], frame["texture_height"]), (2, 1))
            self.assertIn(frame["pixels_hex"], pushed, app.report())
            seen.append(pushed.index(frame["pixels_hex"]))
        self.assertEqual(seen, sorted(seen), app.report())
        self.assertEqual(seen[-1], 2, app.report())
        self.assertLessEqual(len({frame["name"] for frame in frames}), 2)
        self.assertEqual(app.close(20.0), 0, app.report())


def held_draws(id, hold, count):
    """The texture asked for every 50 ms, each one kept by the engine through the next `hold` frames."""
    step = {"texture": {"id": id, "width": 100, "height": 100, "pixels": 2, "hold": hold}}
    return {"repeat": {"count": count, "steps": [step, {"sleep_ms": 50}]}}


class HeldTextures(harness.TestCase):
    """An engine that keeps a texture through later frames, as a real one does while its layer tree shows it.
    The stand-in lets go of each after `hold` more frames (or at its shutdown), reading it back as it does."""

    def test_pushed_frames_never_go_into_a_texture_the_engine_holds(self):
        # Texture 5 gets a frame of a new colour every 10 ms: while the engine holds
        # both of its textures, frames wait; each texture reads back at its release as it did when drawn.
        app = self.start_app({"steps": [held_draws(5, hold=2, count=12)]}, executable="gpu_texture_app")
        app.wait_trace("texture", count=12)
        self.assertEqual(app.close(20.0), 0, app.report())
        frames = [frame for frame in app.trace("texture") if frame["result"]]
        releases = app.trace("texture_release")
        self.assertGreater(len(frames), 6, app.report())
        self.assertEqual(len(releases), len(frames), app.report())
        # Held alike, so let go in the order drawn; the last two at shutdown.
        for frame, release in zip(frames, releases):
            self.assertEqual(release["name"], frame["name"], app.report())
            self.assertEqual(release["hold"], 2)
            if not release["at_shutdown"]:
                self.assertEqual(release["pixels_hex"], frame["pixels_hex"], (frame, release))
        self.assertEqual([release["at_shutdown"] for release in releases[-3:]], [False, True, True])
        # New frames kept coming through meanwhile, in at most two textures.
        self.assertGreater(len({frame["pixels_hex"] for frame in frames}), 2, app.report())
        self.assertLessEqual(len({frame["name"] for frame in frames}), 2)

    def test_gpu_frames_go_back_to_the_plugin_only_when_the_engine_lets_go(self):
        app = self.start_app({"steps": [held_draws(3, hold=3, count=15)]}, executable="gpu_texture_app")
        app.wait_trace("texture", count=15)
        self.assertEqual(app.close(20.0), 0, app.report())
        given = [(int(found[1]), int(found[2])) for found in
                 (re.fullmatch(r"tarnwick: gpu_texture_app: frame (\d+) given with (\d+) released", line)
                  for line in app.lines()) if found]
        self.assertGreater(len(given), 4, app.report())
        # Frame n is asked for after n - 1 were given: those held through 3 frames since have come back, no more.
        for number, released in given:
            self.assertEqual(released, max(0, number - 1 - 3), app.report())
        releases = app.trace("texture_release")
        self.assertEqual(len(releases), len(given))
        self.assertEqual(sum(release["at_shutdown"] for release in releases), 3)
        self.assertIn(f"tarnwick: gpu_texture_app: context destroyed; frames given: {len(given)}, "
                      f"released: {len(given)}", app.lines(), app.report())


if __name__ == "__main__":
    harness.main()
