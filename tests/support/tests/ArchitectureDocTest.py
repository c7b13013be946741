#!/usr/bin/python3
"""docs/ARCHITECTURE.md names every KORVEX_* environment variable that the programs,
benchmarks and scripts read (tests' own variables aside), and names none that nothing
reads, each beside the files it says read it; so the wiring it describes cannot fall
behind the code unnoticed."""

import pathlib
import re
import subprocess
import sys
import unittest

ROOT = pathlib.Path(sys.argv.pop(1))
QUOTED = re.compile(r'"(KORVEX_[A-Z0-9_]+)"')
EXPANDED = re.compile(r'\$\{?(KORVEX_[A-Z0-9_]+)')
# A read, anywhere in the tree (tests included): a getenv-like call, or an expansion in a script.
READ = re.compile(r'''(?:getenv|qgetenv|qEnvironmentVariable\w*|nonEmptyEnv|fdFrom|environ\.get|environ\[)\s*\(?\s*["'](KORVEX_[A-Z0-9_]+)["']''')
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


def reads_anywhere():
    files = subprocess.run(['git', '-C', str(ROOT), 'ls-files'], capture_output=True, text=True,
                           check=True).stdout.split()
    readers = {}
    for name in files:
        if name.endswith(('.md', '.json', '.png', '.svg', '.ico')):
            continue
        try:
            text = (ROOT / name).read_text()
        except (UnicodeDecodeError, IsADirectoryError):
            continue
        found = READ.findall(text)
        if not name.endswith(('.cpp', '.h', '.txt', '.cmake')):
            found += EXPANDED.findall(text)
        for variable in found:
            readers.setdefault(variable, set()).add(name)
    return readers


def documented_rows(document):
    """Each row of the variables table: its variables and the paths its "Read by" names."""
    rows = []
    for line in document.splitlines():
        cells = line.split('|')
        if len(cells) < 4 or not cells[1].strip().startswith('`KORVEX_'):
            continue
        variables = re.findall(r'`(KORVEX_[A-Z0-9_]+)`', cells[1])
        paths = [p for p in re.findall(r'`([^`]+)`', cells[2]) if '/' in p]
        rows.append((variables, paths))
    return rows


class ArchitectureDocTest(unittest.TestCase):
    def test_every_variable_the_code_reads_is_documented(self):
        document = (ROOT / 'docs' / 'ARCHITECTURE.md').read_text()
        found = read_by_code()
        self.assertIn('KORVEX_RUNTIME_DIR', found)  # the scan itself still sees the code
        missing = {v: f for v, f in found.items() if f'`{v}`' not in document}
        self.assertEqual(missing, {}, 'read by the code (first file shown) but not in docs/ARCHITECTURE.md')

    def test_every_documented_variable_is_read_where_it_says(self):
        rows = documented_rows((ROOT / 'docs' / 'ARCHITECTURE.md').read_text())
        self.assertGreater(len(rows), 10)  # the table itself is still found
        readers = reads_anywhere()
        unread = sorted(v for variables, _ in rows for v in variables if v not in readers)
        self.assertEqual(unread, [], 'in docs/ARCHITECTURE.md but read by nothing')
        elsewhere = {}
        for variables, paths in rows:
            for variable in variables:
                for path in paths:
                    if not any(r == path or r.startswith(path.rstrip('/') + '/') for r in readers.get(variable, ())):
                        elsewhere[f'{variable} in {path}'] = sorted(readers.get(variable, ()))
        self.assertEqual(elsewhere, {}, 'docs/ARCHITECTURE.md names a reader that does not read it (readers shown)')


if __name__ == '__main__':
    unittest.main()
