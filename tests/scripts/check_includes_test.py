#!/usr/bin/env python3
"""Runs scripts/check_includes (path in argv[1]) on small git trees and checks its verdicts."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPT = None


def run_on(files):
    """Lays `files` (path -> text) out in a fresh git tree and runs the check on it."""
    with tempfile.TemporaryDirectory() as folder:
        root = pathlib.Path(folder)
        subprocess.run(["git", "init", "-q", str(root)], check=True)
        for relative, text in files.items():
            path = root / relative
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        done = subprocess.run([sys.executable, SCRIPT, str(root)], capture_output=True, text=True)
        return done.returncode, done.stdout


BASE = {"src/base/error.h": "#pragma once\n",
        "src/log_pipeline/log.h": '#include "base/error.h"\n',
        "src/error_reporting/client.h": '#include "log_pipeline/log.h"\n',
        "src/shell/core/app.h": '#include "error_reporting/client.h"\n',
        "src/platform/audio/capture.h": '#include "shell/core/app.h"\n',
        "src/transcript/transcript.h": '#include "platform/audio/capture.h"\n'}


class CheckIncludesTest(unittest.TestCase):
    def test_arrows_down_or_level_pass(self):
        files = dict(BASE)
        files["src/main/main.cpp"] = '#include "transcript/transcript.h"\n#include "base/error.h"\n'
        files["src/net/url.h"] = '#include "error_reporting/client.h"\n'
        self.assertEqual(run_on(files), (0, ""))

    def test_arrows_against_the_floors_fail(self):
        cases = [
            ("src/base/json.h", "log_pipeline/log.h", "runtime and the log pipeline", "base"),
            ("src/log_pipeline/setup/init.cpp", "error_reporting/client.h",
             "net, os and error reporting", "runtime and the log pipeline"),
            ("src/net/client.cpp", "shell/core/app.h", "shell", "net, os and error reporting"),
            ("src/shell/core/window.cpp", "platform/audio/capture.h", "product platform", "shell"),
            ("src/platform/audio/manager/worker.h", "transcript/transcript.h", "product",
             "product platform"),
        ]
        for source, header, floor, own_floor in cases:
            with self.subTest(source=source):
                files = dict(BASE)
                files[source] = f'#include <vector>\n#include "{header}"\n'
                self.assertEqual(run_on(files),
                                 (1, f'{source}:2: includes "{header}" of the floor "{floor}", '
                                     f'above its own floor "{own_floor}"\n'))

    def test_the_recording_commands_may_reach_up_and_nothing_beside_them(self):
        files = dict(BASE)
        files["src/platform/audio/commands/commands.cpp"] = '#include "transcript/transcript.h"\n'
        self.assertEqual(run_on(files), (0, ""))
        files["src/platform/audio/commands_more/commands.cpp"] = \
            '#include "transcript/transcript.h"\n'
        code, out = run_on(files)
        self.assertEqual(code, 1)
        self.assertIn("src/platform/audio/commands_more/commands.cpp:1:", out)

    def test_a_folder_on_no_floor_fails(self):
        files = dict(BASE)
        files["src/widgets/button.cpp"] = '#include "base/error.h"\n'
        code, out = run_on(files)
        self.assertEqual(code, 1)
        self.assertIn("src/widgets/button.cpp: its folder stands on no floor", out)

    def test_headers_not_in_the_tree_and_tests_are_left_alone(self):
        files = dict(BASE)
        files["src/base/assets.cpp"] = '#include "generated/assets.h"\n'
        files["tests/base/error_test.cpp"] = '#include "transcript/transcript.h"\n'
        self.assertEqual(run_on(files), (0, ""))

    def test_the_backend_rules_still_hold(self):
        files = dict(BASE)
        files["src/transcript/view.cpp"] = "#include <gtk/gtk.h>\n"
        code, out = run_on(files)
        self.assertEqual(code, 1)
        self.assertIn("GTK header <gtk/gtk.h> outside its backend folder", out)


if __name__ == "__main__":
    SCRIPT = sys.argv.pop(1)
    unittest.main()
