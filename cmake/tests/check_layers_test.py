#!/usr/bin/env python3
"""The layer checker on a small fixture tree: the clean tree passes, and each
include planted against a rule fails, naming the file, the include and the rule."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKER = os.path.join(HERE, "..", "check_layers.py")
FIXTURE = os.path.join(HERE, "layers")


def run_checker(root, table):
    return subprocess.run([sys.executable, CHECKER, root, table],
                          capture_output=True, text=True, check=False)


class CheckLayersTest(unittest.TestCase):
    def setUp(self):
        self.fresh_copy()

    def fresh_copy(self):
        tmp = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, tmp)
        self.root = os.path.join(tmp, "tree")
        shutil.copytree(os.path.join(FIXTURE, "tree"), self.root)
        self.table = os.path.join(tmp, "layers.txt")
        shutil.copy(os.path.join(FIXTURE, "layers.txt"), self.table)

    def plant(self, relpath, include):
        path = os.path.join(self.root, relpath)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "a", encoding="utf-8") as f:
            f.write(f'#include "{include}"\n')

    def test_clean_tree_passes(self):
        result = run_checker(self.root, self.table)
        self.assertEqual(result.returncode, 0, result.stdout)

    def test_build_trees_are_skipped_while_being_configured_too(self):
        for marker in ("CMakeCache.txt", "CMakeFiles/3.25.1/CompilerIdC/CMakeCCompilerId.c"):
            with self.subTest(marker=marker):
                self.fresh_copy()
                self.plant(f"build/tsan/{marker}", "app/Context.h")
                result = run_checker(self.root, self.table)
                self.assertEqual(result.returncode, 0, result.stdout)

    def test_planted_includes_fail_with_their_rule(self):
        cases = [
            # (file, include, the rule's text in the report)
            ("platform/Ground.h", "core/Log.h", "of core: platform may include only platform ("),
            ("core/Log.h", "app/Context.h", "of app: core may include only core, platform ("),
            ("app/Context.cpp", "app/main/Main.cpp",
             "of app/main: app may include only app, core, platform ("),
            ("app/Context.h", "testbed/StandIn.h",
             "of testbed: app may include only app, core, platform ("),
            ("core/tests/Log_test.cpp", "app/Context.h",
             "of app: core's tests may include only core, platform, testbed ("),
            ("app/Context.cpp", "core/tests/support/LogRecorder.h", ": only tests include test code"),
            ("ui/Window.cpp", "app/Context.h", "ui/Window.cpp: its folder has no line in"),
        ]
        for relpath, include, rule in cases:
            with self.subTest(file=relpath, include=include):
                self.fresh_copy()
                self.plant(relpath, include)
                result = run_checker(self.root, self.table)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(rule, result.stdout)
                if "no line" not in rule:
                    self.assertIn(f'{relpath}:', result.stdout)
                    self.assertIn(f'includes "{include}"', result.stdout)
                self.assertEqual(result.stdout.count("\n"), 2, result.stdout)  # one violation

    def test_table_naming_an_unlisted_folder_is_refused(self):
        with open(self.table, "a", encoding="utf-8") as f:
            f.write("ui: app shell\n")
        result = run_checker(self.root, self.table)
        self.assertEqual(result.returncode, 2)
        self.assertIn("ui names shell, which has no line", result.stderr)


if __name__ == "__main__":
    unittest.main()
