#!/usr/bin/python3
"""The product's include graph is the one docs/ARCHITECTURE.md draws: its table of layers
names, for each folder, exactly the folders it includes, so an arrow the page does not draw
and an arrow the code no longer has both fail. Beside it, the rules that hold whatever the
page says: nothing in platform/ includes app/ or tunnel/ (or the root programs), no folder
circles back on itself, Qt stays out of the root programs, Qt Widgets stay in the app's
windows, and no product file grows past 700 lines.

`LayerCheckTest.py ROOT --table` prints the table as the code has it."""

import collections
import pathlib
import re
import subprocess
import sys
import unittest

ROOT = pathlib.Path(sys.argv.pop(1))
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
ROW = re.compile(r'^\|\s*`([^`]+)`\s*\|([^|]*)\|', re.M)
# The folders the build puts on the include path (each target's own folder comes first).
INCLUDE_ROOTS = ('app', 'app/ui', 'platform', 'tunnel', 'tunnel/scramble', 'helper', 'launcher',
                 'platform/tools')
MAX_LINES = 700
QT_WIDGETS = pathlib.Path('/usr/include/x86_64-linux-gnu/qt6/QtWidgets')
QT_ALLOWED = ('platform/appkit', 'app/ui/', 'app/composition', 'app/main.cpp', 'launcher')
WIDGETS_ALLOWED = ('platform/appkit', 'app/ui/', 'app/composition', 'app/main.cpp')


def is_product(name):
    path = f'/{name}'
    if any(part in path for part in ('/tests/', '/testing/', '/bench/')):
        return False
    return name.startswith(('app/', 'platform/', 'tunnel/', 'helper/', 'launcher/')) and name.endswith(('.cpp', '.h'))


def module(name):
    parts = name.split('/')
    if parts[0] == 'app':
        if len(parts) == 2:
            return name
        if parts[1] == 'ui':
            return '/'.join(parts[:3])
        return '/'.join(parts[:2])
    if parts[0] == 'platform':
        return '/'.join(parts[:2])
    return parts[0]


def tracked():
    return subprocess.run(['git', '-C', str(ROOT), 'ls-files'], capture_output=True, text=True,
                          check=True).stdout.split()


class Graph:
    def __init__(self):
        files = tracked()
        known = set(files)
        self.products = [name for name in files if is_product(name)]
        self.edges = collections.defaultdict(set)  # (from, to) -> files
        self.unresolved, self.ambiguous = [], []
        self.system = collections.defaultdict(set)  # module -> <headers>
        self.lines = {}
        for name in self.products:
            text = (ROOT / name).read_text(errors='replace')
            self.lines[name] = text.count('\n')
            here = str(pathlib.PurePosixPath(name).parent)
            for bracket, header in INCLUDE.findall(text):
                if bracket == '<':
                    self.system[name].add(header)
                    continue
                if f'{here}/{header}' in known:
                    target = f'{here}/{header}'
                else:
                    found = sorted({f'{r}/{header}' for r in INCLUDE_ROOTS if f'{r}/{header}' in known})
                    if not found:
                        self.unresolved.append(f'{name}: "{header}"')
                        continue
                    if len(found) > 1:
                        self.ambiguous.append(f'{name}: "{header}" is {found}')
                    target = found[0]
                if not is_product(target):
                    self.unresolved.append(f'{name}: "{header}" is not product code ({target})')
                    continue
                if module(name) != module(target):
                    self.edges[(module(name), module(target))].add(name)

    def modules(self):
        return sorted({module(name) for name in self.products})

    def arrows(self):
        table = collections.defaultdict(set)
        for source, target in self.edges:
            table[source].add(target)
        return table


def documented_layers():
    text = (ROOT / 'docs' / 'ARCHITECTURE.md').read_text()
    section = text.split('\n## Layers', 1)[1].split('\n## ', 1)[0]
    table = {}
    for source, targets in ROW.findall(section):
        table[source] = set(re.findall(r'`([^`]+)`', targets))
    return table


class LayerCheckTest(unittest.TestCase):
    graph = None

    @classmethod
    def setUpClass(cls):
        cls.graph = Graph()

    def test_every_include_resolves_to_one_product_file(self):
        self.assertGreater(len(self.graph.edges), 50)  # the scan itself still sees the code
        self.assertEqual(self.graph.unresolved, [])
        self.assertEqual(self.graph.ambiguous, [])

    def test_the_page_draws_the_graph(self):
        drawn = documented_layers()
        code = self.graph.arrows()
        self.assertEqual(sorted(set(self.graph.modules()) - set(drawn)), [], 'folders missing from the table')
        self.assertEqual(sorted(set(drawn) - set(self.graph.modules())), [], 'table rows for no folder')
        undrawn = {f'{s} -> {t}': sorted(self.graph.edges[(s, t)])[0]
                   for s, targets in code.items() for t in targets - drawn.get(s, set())}
        self.assertEqual(undrawn, {}, 'includes (first file shown) that docs/ARCHITECTURE.md does not draw')
        unused = sorted(f'{s} -> {t}' for s, targets in drawn.items() for t in targets - code.get(s, set()))
        self.assertEqual(unused, [], 'arrows docs/ARCHITECTURE.md draws that no include makes')

    def test_platform_and_programs_never_include_upwards(self):
        forbidden = {'platform': ('app', 'tunnel', 'helper', 'launcher'),
                     'tunnel': ('app', 'helper', 'launcher'),
                     'helper': ('app', 'tunnel', 'launcher'),
                     'launcher': ('app', 'tunnel', 'helper'),
                     'app': ('tunnel', 'helper', 'launcher')}
        wrong = {f'{s} -> {t}': sorted(files)[0] for (s, t), files in self.graph.edges.items()
                 if t.split('/')[0] in forbidden[s.split('/')[0]]}
        self.assertEqual(wrong, {})

    def test_no_circles(self):
        arrows = self.graph.arrows()
        state = {}
        circles = []

        def visit(node, path):
            state[node] = 'open'
            for target in sorted(arrows.get(node, ())):
                if state.get(target) == 'open':
                    circles.append(' -> '.join(path[path.index(target):] + [target]))
                elif target not in state:
                    visit(target, path + [target])
            state[node] = 'done'

        for node in self.graph.modules():
            if node not in state:
                visit(node, [node])
        self.assertEqual(circles, [])

    def test_qt_stays_in_the_windows(self):
        widgets = {p.name for p in QT_WIDGETS.iterdir()} if QT_WIDGETS.is_dir() else set()
        self.assertIn('QWidget', widgets)
        qt, gui = {}, {}
        for name, headers in self.graph.system.items():
            for header in headers:
                top = header.split('/')[0]
                if not re.match(r'Qt[A-Z]|Q[A-Z]', top):
                    continue
                if not name.startswith(QT_ALLOWED):
                    qt.setdefault(name, header)
                if (header in widgets or top == 'QtWidgets') and not name.startswith(WIDGETS_ALLOWED):
                    gui.setdefault(name, header)
        self.assertEqual(qt, {}, 'Qt outside the app, platform/appkit and launcher/')
        self.assertEqual(gui, {}, 'Qt Widgets outside the app and platform/appkit')

    def test_no_product_file_over_the_limit(self):
        long = {name: lines for name, lines in self.graph.lines.items() if lines > MAX_LINES}
        self.assertEqual(long, {}, f'product files over {MAX_LINES} lines')


def print_table():
    graph = Graph()
    arrows = graph.arrows()
    print('| Folder | Includes |')
    print('|---|---|')
    for name in graph.modules():
        print(f'| `{name}` | {", ".join(f"`{t}`" for t in sorted(arrows.get(name, ())))} |')


if __name__ == '__main__':
    if '--table' in sys.argv:
        print_table()
    else:
        unittest.main()
