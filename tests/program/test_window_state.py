"""The window's geometry is saved in `.window-state.json` at exit and restored at the next start."""
import json
import os
import stat
import unittest

from harness import DesktopSession, INSTANCE_BUS_NAME, limit, wait_for

SCREEN = "1600x1000x24"
CENTRED = {"X": 200, "Y": 100, "WIDTH": 1200, "HEIGHT": 800}


def state_text(width, height, x, y, prev_x, prev_y, maximized=False, visible=True, decorated=True,
               fullscreen=False):
    b = lambda v: "true" if v else "false"  # noqa: E731
    return ('{\n  "main": {\n'
            f'    "width": {width},\n    "height": {height},\n    "x": {x},\n    "y": {y},\n'
            f'    "prev_x": {prev_x},\n    "prev_y": {prev_y},\n    "maximized": {b(maximized)},\n'
            f'    "visible": {b(visible)},\n    "decorated": {b(decorated)},\n    "fullscreen": {b(fullscreen)}\n'
            '  }\n}')


class WindowState(unittest.TestCase):
    def run_and_close(self, s):
        """Starts the program, waits for its window, closes it; answers the geometry it had."""
        app = s.start_program()
        win = s.wait_window()
        s.xdotool("search", "--sync", "--onlyvisible", "--name", "^Pelora Mail$")
        geometry = wait_for(lambda: s.geometry(win) if s.geometry(win).get("WIDTH") else None, 5)
        s.close_window(win)
        self.assertEqual(app.wait(limit(15)), 0, app.stderr.read().decode(errors="replace"))
        return geometry

    def test_closing_without_a_tray_ends_the_program_and_saves_the_geometry(self):
        with DesktopSession(screen=SCREEN) as s:
            self.assertFalse(os.path.exists(s.window_state_file))
            self.assertEqual(self.run_and_close(s), CENTRED)
            with open(s.window_state_file) as f:
                self.assertEqual(f.read(), state_text(1200, 800, 200, 100, 200, 100))
            self.assertEqual(stat.S_IMODE(os.stat(s.config_dir).st_mode), 0o700)
            self.assertFalse(s.name_has_owner(INSTANCE_BUS_NAME), "the bus name was given up")

    def test_a_restart_restores_size_and_position(self):
        with DesktopSession(screen=SCREEN) as s:
            s.write_window_state(state_text(900, 600, 50, 70, 50, 70))
            self.assertEqual(self.run_and_close(s), {"X": 50, "Y": 70, "WIDTH": 900, "HEIGHT": 600})
            with open(s.window_state_file) as f:
                self.assertEqual(f.read(), state_text(900, 600, 50, 70, 50, 70))

    def test_missing_broken_or_unusable_state_gives_the_configured_geometry(self):
        cases = {
            "broken file": "{\"main\": {\"width\": 900,",
            "not an object": "[1, 2]",
            "a member missing": json.dumps({"main": {"width": 900, "height": 600, "x": 50, "y": 70}}),
            "off every monitor": state_text(900, 600, 5000, 3000, 5000, 3000),
            "above the screen": state_text(900, 600, 100, -2000, 100, -2000),
            "larger than any monitor": state_text(100000, 100000, 0, 0, 0, 0),
            "a size that would wrap": state_text(4294967295, 4294967295, 0, 0, 0, 0),
        }
        for what, text in cases.items():
            with self.subTest(what), DesktopSession(screen=SCREEN) as s:
                s.write_window_state(text)
                g = self.run_and_close(s)
                if what.startswith(("off", "above")):
                    # The saved size stays, the window comes back to the middle of the screen.
                    self.assertEqual(g, {"X": 350, "Y": 200, "WIDTH": 900, "HEIGHT": 600})
                else:
                    self.assertEqual(g, CENTRED)
                with open(s.window_state_file) as f:
                    self.assertEqual(json.load(f)["main"]["x"], g["X"], "a usable file replaces the broken one")

    def test_a_window_saved_as_hidden_is_shown(self):
        with DesktopSession(screen=SCREEN) as s:
            s.write_window_state(state_text(900, 600, 50, 70, 50, 70, visible=False))
            self.assertEqual(self.run_and_close(s), {"X": 50, "Y": 70, "WIDTH": 900, "HEIGHT": 600})
            with open(s.window_state_file) as f:
                self.assertTrue(json.load(f)["main"]["visible"])


if __name__ == "__main__":
    unittest.main()
