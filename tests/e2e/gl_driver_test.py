"""The program's own process sets up no GL driver: the window draws on the CPU, and only the
page's web process loads one. Checked on the first start on a display, where nothing any
program cached on it spares the toolkit from asking for GL, on X11 and on a real Wayland
compositor."""
import re
import unittest

from accessibility_test import ScreenReaderChecks
from displays import MutterWayland, OwnX11
from harness import Desktop

# Mesa's drivers and what they bring: the software rasteriser and its compiler, and the vendor
# libraries through which the GL dispatch libraries reach them.
GL_DRIVER = re.compile(r"/(libLLVM[^/]*|libgallium[^/]*|[^/]*_dri\.so|libGLX_mesa[^/]*|"
                       r"libEGL_mesa[^/]*)$")
# Where the toolkit caches, on an X display's root window, what it learnt from GL.
TOOLKIT_GL_CACHE = "GDK_VISUALS"


def gl_driver_files(pid):
    with open(f"/proc/{pid}/maps") as maps:
        paths = {line.split(maxsplit=5)[5].strip() for line in maps if len(line.split()) == 6}
    return sorted(path for path in paths if GL_DRIVER.search(path))


class GlDriverTest(ScreenReaderChecks, unittest.TestCase):
    def desktop(self, display):
        return Desktop(self.id().rsplit(".", 1)[-1], display)

    def assert_no_gl_driver_in_the_program(self, desktop):
        # Once the page is shown and has been gone through from the keyboard.
        self.assert_sign_in_screen(desktop)
        self.assertEqual(gl_driver_files(desktop.pid), [])
        # The page's web process still has its own.
        web_process = desktop.web_process()
        self.assertIsNotNone(web_process)
        self.assertNotEqual(gl_driver_files(web_process), [])

    def test_x11_a_first_start_on_a_display_sets_up_no_gl_driver(self):
        with self.desktop(OwnX11) as desktop:
            self.assertIsNone(desktop.display.root_property(TOOLKIT_GL_CACHE))
            desktop.start_program()
            self.assert_no_gl_driver_in_the_program(desktop)
            # The page is drawn, and so is the focus on it.
            desktop.tab_to("Continue with Google")
            self.assertTrue(desktop.focus_ring_shown(":focus"))

    def test_wayland_a_first_start_sets_up_no_gl_driver(self):
        with self.desktop(MutterWayland) as desktop:
            desktop.start_program()
            self.assert_no_gl_driver_in_the_program(desktop)


if __name__ == "__main__":
    unittest.main()
