#!/usr/bin/python3
"""docs/ARCHITECTURE.md names every KORVEX_* environment variable that the programs,
benchmarks and scripts read (tests' own variables aside), so the wiring it describes
cannot fall behind the code unnoticed."""

import pathlib
import re
import subprocess
import sys
import unittest

ROOT = pathlib.Path(sys.argv.pop(1))
QUOTED = re.compile(r'"(KORVEX_[A-Z0-9_]+)"')
EXPANDED = re.compile(r'\$\{?(KORVEX_[A-Z0-9_]+)')
SCRIPTS = ('scripts/', 'tests/support/app-session-run', 'tests/support/xvfb-tray-run', 'tests/support/vpnlab/')


def read_by_code():
    files = subprocess.run(['git', '-C', str(ROOT), 'ls-files'], capture_output=True, text=True,
                           check=True).stdout.split()
    names = {}
    for name in files:
        if '/tests/' in f'/{name}' or '/testing/' in name or name.endswith('.md'):
            continue
        is_source = name.endswith(('.cpp', '.h'))
        is_script = name.startswith(SCRIPTS) and not name.endswith(('.json', '.cpp', '.h', '.txt'))
        if not (is_source or is_script):
            continue
        text = (ROOT / name).read_text(errors='replace')
        for variable in QUOTED.findall(text) + (EXPANDED.findall(text) if is_script else []):
            names.setdefault(variable, name)
    return names


class ArchitectureDocTest(unittest.TestCase):
    def test_every_variable_the_code_reads_is_documented(self):
        document = (ROOT / 'docs' / 'ARCHITECTURE.md').read_text()
        found = read_by_code()
        self.assertIn('KORVEX_RUNTIME_DIR', found)  # the scan itself still sees the code
        missing = {v: f for v, f in found.items() if f'`{v}`' not in document}
        self.assertEqual(missing, {}, 'read by the code (first file shown) but not in docs/ARCHITECTURE.md')


if __name__ == '__main__':
    unittest.main()
