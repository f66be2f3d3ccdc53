"""The program's desktop entry and icon: as the build writes them, as cmake --install puts them
under a prefix, and as scripts/register-desktop-entry registers them for the user; and the
installed entry as the handler of the scheme, registered or found on XDG_DATA_DIRS.

The build passes its paths in QUILLMOOR_* variables.
"""
import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest

from gi.repository import GLib

BUILD = os.environ["QUILLMOOR_BUILD_DIR"]
SOURCE = os.environ["QUILLMOOR_SOURCE_DIR"]
CMAKE = os.environ["QUILLMOOR_CMAKE"]
BUILT_PROGRAM = os.environ["QUILLMOOR_DESKTOP_PROGRAM"]
BUILT_ENTRY = os.path.join(BUILD, "quillmoor-desktop.desktop")
BUILT_ICONS = os.path.join(BUILD, "icons", "hicolor")

NAME = "quillmoor-desktop"
ENTRY_NAME = NAME + ".desktop"
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256, 512)
SECTION = "Desktop Entry"
SCHEME_TYPE = "x-scheme-handler/quillmoor-desktop"


def validation_problems(entry):
    """What desktop-file-validate says about the entry; empty when it finds nothing."""
    checked = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
    return (checked.stdout + checked.stderr).strip() or (
        f"exit status {checked.returncode}" if checked.returncode else "")


def read_entry(path):
    entry = GLib.KeyFile()
    entry.load_from_file(path, GLib.KeyFileFlags.NONE)
    return entry


def command_line(entry, url):
    """The command that a launcher runs for the entry and a URL: field codes are expanded from
    left to right first, then the line is split by the entry format's quoting rules."""
    def field(code):
        return {"%": "%", "u": GLib.shell_quote(url)}.get(code.group(1), "")
    line = re.sub(r"%(.)", field, entry.get_string(SECTION, "Exec"))
    return GLib.shell_parse_argv(line)[1]


def png_header(path):
    """Width, height, bit depth and colour type from the IHDR chunk."""
    with open(path, "rb") as png:
        head = png.read(26)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">IIBB", head[16:26])


def difference_from_area_average(icon, side):
    """How far the icon is from ImageMagick's area-averaged rendering of icons/icon.png at its
    size, as the root mean square error over all channels, from 0 to 1."""
    compared = subprocess.run(
        ["convert", os.path.join(SOURCE, "icons", "icon.png"), "-scale", f"{side}x{side}",
         icon, "-metric", "RMSE", "-compare", "-format", "%[distortion]", "info:"],
        capture_output=True, text=True)
    return float(compared.stdout.strip())


class DesktopEntryTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="quillmoor-desktop-entry.")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)

    def install(self, prefix, destdir=None):
        env = dict(os.environ)
        env.pop("DESTDIR", None)
        if destdir is not None:
            env["DESTDIR"] = destdir
        installed = subprocess.run([CMAKE, "--install", BUILD, "--prefix", prefix], env=env,
                                   capture_output=True, text=True)
        self.assertEqual(installed.returncode, 0, installed.stdout + installed.stderr)

    def private_user(self, name):
        """An environment whose home and XDG folders are the test's own and empty."""
        env = dict(os.environ, LC_ALL="C.UTF-8", HOME=os.path.join(self.root, name, "home"))
        for kind in ("data", "config", "cache", "state"):
            env[f"XDG_{kind.upper()}_HOME"] = os.path.join(self.root, name, kind)
        return env

    def scheme_handler(self, env):
        """The desktop id that gio gives as the default handler of quillmoor-desktop: links."""
        asked = subprocess.run(["gio", "mime", SCHEME_TYPE], env=env, capture_output=True,
                               text=True)
        self.assertEqual(asked.returncode, 0, asked.stdout + asked.stderr)
        default = re.search(r"^Default application for .*: (\S+)$", asked.stdout, re.MULTILINE)
        self.assertIsNotNone(default, asked.stdout)
        return default.group(1)

    def assert_entry(self, path, program):
        self.assertTrue(os.path.isfile(path), f"{path} was not written")
        self.assertEqual(validation_problems(path), "")
        entry = read_entry(path)
        url = "quillmoor-desktop://auth-callback?code=c&state=s"
        self.assertEqual(command_line(entry, url), [program, url])
        self.assertEqual(entry.get_string(SECTION, "Icon"), NAME)
        # The window's WM_CLASS, and on Wayland its app id, which is the same name.
        self.assertEqual(entry.get_string(SECTION, "StartupWMClass"), NAME)
        self.assertEqual(entry.get_string_list(SECTION, "MimeType"),
                         ["x-scheme-handler/quillmoor-desktop"])

    def test_the_built_entry_starts_the_built_program(self):
        self.assert_entry(BUILT_ENTRY, BUILT_PROGRAM)

    def test_the_installed_entry_starts_the_program_under_the_prefix_installed_to(self):
        for name in ("plain", "with space", 'quote " dollar $ backtick ` hash #'):
            with self.subTest(prefix=name):
                prefix = os.path.join(self.root, name)
                self.install(prefix)
                program = os.path.join(prefix, "bin", NAME)
                self.assertTrue(os.access(program, os.X_OK), f"{program} is not installed")
                self.assert_entry(os.path.join(prefix, "share", "applications", ENTRY_NAME),
                                  program)
        with self.subTest(prefix="/opt/quillmoor under DESTDIR"):
            stage = os.path.join(self.root, "stage")
            self.install("/opt/quillmoor", destdir=stage)
            self.assert_entry(
                os.path.join(stage, "opt", "quillmoor", "share", "applications", ENTRY_NAME),
                "/opt/quillmoor/bin/" + NAME)

    def test_the_installed_icon_is_rendered_at_the_usual_sizes(self):
        prefix = os.path.join(self.root, "prefix")
        self.install(prefix)
        for side in ICON_SIZES:
            with self.subTest(side=side):
                icon = os.path.join(prefix, "share", "icons", "hicolor", f"{side}x{side}", "apps",
                                    NAME + ".png")
                self.assertTrue(os.path.isfile(icon), f"{icon} was not installed")
                # 8 bits per channel, RGBA.
                self.assertEqual(png_header(icon), (side, side, 8, 6))
                self.assertLess(difference_from_area_average(icon, side), 0.01)

    def test_registering_the_entry_installs_its_icon_for_the_user(self):
        env = dict(os.environ)
        for kind in ("data", "config"):
            env[f"XDG_{kind.upper()}_HOME"] = os.path.join(self.root, kind)
        registered = subprocess.run(
            [os.path.join(SOURCE, "scripts", "register-desktop-entry"), BUILT_ENTRY, BUILT_ICONS],
            env=env, capture_output=True, text=True)
        self.assertEqual(registered.returncode, 0, registered.stderr)
        data = env["XDG_DATA_HOME"]
        for side in ICON_SIZES:
            with self.subTest(side=side):
                folder = os.path.join(f"{side}x{side}", "apps", NAME + ".png")
                icon = os.path.join(data, "icons", "hicolor", folder)
                self.assertTrue(os.path.isfile(icon), f"{icon} was not registered")
                with open(icon, "rb") as ours, open(os.path.join(BUILT_ICONS, folder), "rb") as built:
                    self.assertEqual(ours.read(), built.read())
        self.assertTrue(os.path.isfile(os.path.join(data, "applications", ENTRY_NAME)))
        handlers = read_entry(os.path.join(env["XDG_CONFIG_HOME"], "mimeapps.list"))
        self.assertEqual(
            handlers.get_string("Default Applications", "x-scheme-handler/quillmoor-desktop"),
            ENTRY_NAME)

    def test_the_installed_entry_handles_the_scheme_once_registered_or_on_the_data_dirs(self):
        prefix = os.path.join(self.root, "prefix")
        self.install(prefix)
        program = os.path.join(prefix, "bin", NAME)
        installed = os.path.join(prefix, "share", "applications", ENTRY_NAME)

        with self.subTest(way="scripts/register-desktop-entry"):
            env = self.private_user("registered")
            # No other data folder: only what the registration wrote can answer.
            env["XDG_DATA_DIRS"] = os.path.join(self.root, "no-such-folder")
            registered = subprocess.run(
                [os.path.join(SOURCE, "scripts", "register-desktop-entry"), installed,
                 os.path.join(prefix, "share", "icons", "hicolor")],
                env=env, capture_output=True, text=True)
            self.assertEqual(registered.returncode, 0, registered.stderr)
            self.assertEqual(self.scheme_handler(env), ENTRY_NAME)
            self.assert_entry(os.path.join(env["XDG_DATA_HOME"], "applications", ENTRY_NAME),
                              program)

        with self.subTest(way="DIR/share on XDG_DATA_DIRS, with its MIME cache"):
            env = self.private_user("data-dirs")
            env["XDG_DATA_DIRS"] = os.path.join(prefix, "share")
            cached = subprocess.run(["update-desktop-database", os.path.dirname(installed)],
                                    env=env, capture_output=True, text=True)
            self.assertEqual(cached.returncode, 0, cached.stderr)
            self.assertEqual(self.scheme_handler(env), ENTRY_NAME)


if __name__ == "__main__":
    unittest.main()
