#!/usr/bin/python3
"""The test command's time budget: a spent or ending budget stops the run with one plain
line naming the pass, never with a usage error of `timeout`; a pass's own failure stays its own."""

import subprocess
import sys
import time
import unittest

BUDGET = sys.argv.pop(1)


def run(budget, passes):
    script = f'set -euo pipefail; . "{BUDGET}"; budget_start {budget}\n' + passes + '\necho finished'
    started = time.monotonic()
    done = subprocess.run(['bash', '-c', script], capture_output=True, text=True, timeout=60)
    return done, time.monotonic() - started


class SuiteBudgetTest(unittest.TestCase):
    def test_a_spent_budget_names_the_pass_it_stopped(self):
        cases = [
            ('spent before the pass', 0, 'within build true', 'build', 'none finished'),
            ('ends during the pass', 1, 'within tests sleep 20', 'tests', 'tests '),
            ('spent after one pass', 1, 'within build true; sleep 1.2; within tests true', 'tests', 'build 0 s'),
        ]
        for label, budget, passes, stopped, taken in cases:
            with self.subTest(label):
                done, took = run(budget, passes)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertNotIn('finished', done.stdout)
                self.assertNotIn('invalid option', done.stderr)
                lines = [l for l in done.stderr.splitlines() if l.startswith('suite:')]
                self.assertEqual(len(lines), 1, done.stderr)
                self.assertIn(f'out of time in the {stopped} pass (budget {budget} s)', lines[0])
                self.assertIn(taken, lines[0])
                self.assertLess(took, 15)

    def test_passes_inside_the_budget_keep_their_own_status(self):
        done, _ = run(60, 'within build true; within tests true')
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn('finished', done.stdout)

        done, _ = run(60, 'within tests bash -c "exit 3"')
        self.assertEqual(done.returncode, 3)
        self.assertNotIn('out of time', done.stderr)


if __name__ == '__main__':
    unittest.main()
