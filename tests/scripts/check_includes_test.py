#!/usr/bin/env python3
"""Runs scripts/check_includes (path in argv[1]) on small git trees and checks its verdicts."""
import importlib.machinery
import importlib.util
import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPT = None


def lay_out(root, files):
    subprocess.run(["git", "init", "-q", str(root)], check=True)
    for relative, text in files.items():
        path = root / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)


def check(root, *options):
    done = subprocess.run([sys.executable, SCRIPT, *options, str(root)], capture_output=True,
                          text=True)
    return done.returncode, done.stdout


def run_on(files):
    """Lays `files` (path -> text) out in a fresh git tree and runs the check on it."""
    with tempfile.TemporaryDirectory() as folder:
        lay_out(pathlib.Path(folder), files)
        return check(folder)


def load_script():
    loader = importlib.machinery.SourceFileLoader("check_includes", SCRIPT)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader(loader.name, loader))
    loader.exec_module(module)
    return module


# A small tree whose every include is one the rule allows, up to the recording commands' exception.
BASE = {"src/base/error.h": "#pragma once\n#include <vector>\n",
        "src/log_pipeline/log.h": '#include "base/error.h"\n',
        "src/runtime/runtime.h": '#include "log_pipeline/log.h"\n',
        "src/net/http_client/client.h": '#include "runtime/runtime.h"\n',
        "src/net/url/url.h": '#include "base/error.h"\n',
        "src/os/processes/window_list.h": "#pragma once\n",
        "src/os/processes/process_table.h": "#pragma once\n",
        "src/os/ui_automation/reader.h": '#include "os/processes/window_list.h"\n',
        "src/os/audio/pulse/pulse.cpp": '#include "log_pipeline/log.h"\n',
        "src/shell/core/app/app.h": '#include "runtime/runtime.h"\n',
        "src/platform/stt/stream.h": '#include "net/http_client/client.h"\n',
        "src/platform/stt/pcm/pcm.h": '#include "platform/stt/stream.h"\n',
        "src/platform/audio/audio_errors/error.h": '#include "base/error.h"\n',
        "src/platform/audio/manager/worker.h": '#include "platform/audio/audio_errors/error.h"\n',
        "src/transcript/transcript.h": '#include "base/error.h"\n',
        "src/transcriber/transcriber.h":
            '#include "platform/stt/pcm/pcm.h"\n#include "transcript/transcript.h"\n',
        "src/platform/audio/commands/commands.h": "#pragma once\n",
        "src/platform/audio/commands/commands.cpp":
            '#include "shell/core/app/app.h"\n#include "transcriber/transcriber.h"\n',
        "src/config/config.h": '#include "shell/core/app/app.h"\n',
        "src/main/main.cpp": '#include "transcriber/transcriber.h"\n#include "config/config.h"\n'
                             '#include "os/audio/pulse/pulse.cpp"\n'}


def with_file(path, text):
    files = dict(BASE)
    files[path] = text
    return files


class CheckIncludesTest(unittest.TestCase):
    def test_a_tree_as_the_table_says_passes(self):
        self.assertEqual(run_on(BASE), (0, ""))

    def test_arrows_against_the_floors_fail(self):
        cases = [
            ("src/base/json.h", "log_pipeline/log.h", "runtime and the log pipeline", "base"),
            ("src/log_pipeline/setup/init.cpp", "net/url/url.h", "net, os and error reporting",
             "runtime and the log pipeline"),
            ("src/net/http_client/c.cpp", "shell/core/app/app.h", "shell",
             "net, os and error reporting"),
            ("src/shell/core/window.cpp", "platform/stt/stream.h", "product platform", "shell"),
            ("src/platform/audio/manager/w.h", "transcript/transcript.h", "product",
             "product platform"),
        ]
        for source, header, floor, own_floor in cases:
            with self.subTest(source=source):
                text = f'#include <vector>\n#include "{header}"\n'
                self.assertEqual(run_on(with_file(source, text)),
                                 (1, f'{source}:2: includes "{header}" of the floor "{floor}", '
                                     f'above its own floor "{own_floor}"\n'))

    def test_a_folder_includes_only_what_its_row_names(self):
        cases = [
            # Among the product folders of one floor.
            ("src/config/settings.cpp", "main/main.cpp", "main", "config"),
            ("src/transcript/body.cpp", "transcriber/transcriber.h", "transcriber", "transcript"),
            # Within the platform and the layer below it.
            ("src/platform/stt/session.cpp", "platform/audio/audio_errors/error.h",
             "platform/audio", "platform/stt"),
            ("src/net/url/split.cpp", "net/http_client/client.h", "net/http_client", "net/url"),
            # The recording commands are for the shell's dispatcher, not for the platform.
            ("src/platform/meeting_detection/report.cpp", "platform/audio/commands/commands.h",
             "platform/audio/commands", "platform/meeting_detection"),
            # A row's single header allows that header only.
            ("src/os/ui_automation/more.h", "os/processes/process_table.h", "os/processes",
             "os/ui_automation"),
            # An exception holds for its folder only: pulse/ logs, its parent does not.
            ("src/os/audio/audio.h", "log_pipeline/log.h", "log_pipeline", "os/audio"),
            # A folder of a row is not the rows below it.
            ("src/transcript/body.cpp", "platform/audio/manager/worker.h", "platform/audio/manager",
             "transcript"),
        ]
        for source, header, target, row in cases:
            with self.subTest(source=source, header=header):
                self.assertEqual(run_on(with_file(source, f'#include "{header}"\n')),
                                 (1, f'{source}:1: includes "{header}" of "{target}", which '
                                     f'"{row}" may not include (FOLDERS in '
                                     f"scripts/check_includes)\n"))

    def test_only_the_recording_commands_reach_their_targets(self):
        for source in ["src/platform/stt/stt_commands.cpp",
                       "src/platform/audio/manager/commands.cpp",
                       "src/platform/audio/commands_more/commands.cpp"]:
            with self.subTest(source=source):
                code, out = run_on(with_file(source, '#include "transcriber/transcriber.h"\n'))
                self.assertEqual(code, 1)
                self.assertIn(f'{source}:1: includes "transcriber/transcriber.h" of the floor '
                              f'"product"', out)

    def test_project_headers_only_by_their_path_from_src(self):
        cases = [
            ("src/transcriber/t.cpp", "#include <transcript/transcript.h>\n",
             "includes the project header <transcript/transcript.h> in angle brackets"),
            ("src/transcriber/t.cpp", '#include "../transcript/transcript.h"\n',
             "includes ../transcript/transcript.h by a relative path"),
            ("src/platform/stt/s.cpp", '#include "pcm/pcm.h"\n',
             '"pcm/pcm.h" resolves beside the including file'),
        ]
        for source, text, why in cases:
            with self.subTest(text=text):
                code, out = run_on(with_file(source, text))
                self.assertEqual(code, 1)
                self.assertIn(f"{source}:1: {why}", out)

    def test_a_folder_on_no_floor_fails(self):
        code, out = run_on(with_file("src/widgets/button.cpp", '#include "base/error.h"\n'))
        self.assertEqual(code, 1)
        self.assertIn("src/widgets/button.cpp: its folder stands on no floor", out)

    def test_headers_not_in_the_tree_and_tests_are_left_alone(self):
        files = with_file("src/base/assets.cpp", '#include "generated/assets.h"\n')
        files["tests/base/error_test.cpp"] = '#include "../src/main/main.cpp"\n'
        self.assertEqual(run_on(files), (0, ""))

    def test_the_backend_rules_still_hold(self):
        cases = [
            ("src/transcript/view.cpp", "#include <gtk/gtk.h>\n",
             "GTK header <gtk/gtk.h> outside its backend folder"),
            ("src/platform/stt/s.cpp", '#include "os/audio/pulse/pulse.cpp"\n',
             'includes the backend "os/audio/pulse/pulse.cpp"; only src/main picks backends'),
        ]
        for source, text, why in cases:
            with self.subTest(text=text):
                code, out = run_on(with_file(source, text))
                self.assertEqual(code, 1)
                self.assertIn(f"{source}:1: {why}", out)

    def test_the_table_itself_points_down_and_names_known_folders(self):
        script = load_script()
        folder = script.Folder
        script.FOLDERS = [folder("base", 0, []), folder("net/url", 2, ["base", "shell/core"]),
                          folder("shell/core", 3, ["net/url", "widgets"])]
        script.ROWS = {row.name: row for row in script.FOLDERS}
        script.EXCEPTIONS = [("net/url", "shell/core", "")]
        errors = script.table_errors()
        self.assertEqual(len(errors), 3, errors)
        self.assertIn('"net/url" (floor "net, os and error reporting") names "shell/core"',
                      errors[0])
        self.assertIn('"shell/core" names "widgets", which is in no row', errors[1])
        self.assertIn('the exception "net/url" -> "shell/core" needs', errors[2])


class ModuleMapTest(unittest.TestCase):
    """The module map's "may include" column against the table, on a copy of the real map."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.root = pathlib.Path(self.folder.name)
        self.original = (pathlib.Path(SCRIPT).resolve().parent.parent / "docs" /
                         "DEVELOPING.md").read_text()
        lay_out(self.root, with_file("docs/DEVELOPING.md", self.original))
        self.map = self.root / "docs" / "DEVELOPING.md"

    def tearDown(self):
        self.folder.cleanup()

    def replace_row(self, start, new):
        lines = self.original.split("\n")
        index = next(i for i, line in enumerate(lines) if line.startswith(start))
        lines[index] = new
        self.map.write_text("\n".join(lines))
        return index + 1

    def test_the_real_map_agrees(self):
        self.assertEqual(check(self.root), (0, ""))

    def test_a_wrong_column_fails_and_is_written_again(self):
        line = self.replace_row("| `src/oauth` |",
                                "| `src/oauth` | 5 | Google sign-in | auth_manager, net |")
        code, out = check(self.root)
        self.assertEqual(code, 1)
        self.assertIn(f'docs/DEVELOPING.md:{line}: src/oauth may include "api, base, ', out)
        self.assertIn('the module map says "auth_manager, net"', out)
        self.assertEqual(check(self.root, "--write-module-map"), (0, ""))
        self.assertEqual(check(self.root), (0, ""))
        self.assertIn("| `src/oauth` | 5 | Google sign-in | api, base, log_pipeline,",
                      self.map.read_text())

    def test_a_wrong_floor_or_a_missing_row_fails(self):
        line = self.replace_row("| `src/utils` |",
                                "| `src/utils` | 4 | window placement | log_pipeline, shell/core |")
        code, out = check(self.root)
        self.assertEqual(code, 1)
        self.assertIn(f"docs/DEVELOPING.md:{line}: src/utils stands on the floor 5, the module map "
                      f"says 4", out)
        self.replace_row("| `src/utils` |", "")
        code, out = check(self.root)
        self.assertEqual(code, 1)
        self.assertIn("docs/DEVELOPING.md: the module map has no row for src/utils", out)


if __name__ == "__main__":
    SCRIPT = sys.argv.pop(1)
    unittest.main()
