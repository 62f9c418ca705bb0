"""The cases of a test script, one a line, as its command line takes them:
ctest makes each a test of its own."""

import sys
import unittest


def case_names(suite, module):
    """The names of the cases in `suite`, without the module's name."""
    for test in suite:
        if isinstance(test, unittest.TestSuite):
            yield from case_names(test, module)
        else:
            yield test.id().removeprefix(module + ".")


def print_cases(module="__main__"):
    """Prints the names of the cases in `module`."""
    suite = unittest.defaultTestLoader.loadTestsFromModule(
        sys.modules[module])
    print("\n".join(case_names(suite, module)))
