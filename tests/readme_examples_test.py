"""The README's examples are the files that the tests build and run.

Fails when a code block of the README and its example file drift apart, so
that what a reader copies is what CI has run.
"""
import pathlib
import re
import sys
import unittest

ROOT = pathlib.Path(sys.argv.pop(1) if len(sys.argv) > 1 else ".")


def code_block_after(text, heading, language):
    section = text.split(heading + "\n", 1)[1]
    match = re.search(r"```" + language + r"\n(.*?)```", section, re.S)
    return match.group(1)


def without_leading_comment(source, marker):
    lines = source.splitlines(keepends=True)
    while lines and lines[0].startswith(marker):
        lines.pop(0)
    return "".join(lines)


class ReadmeExamplesTest(unittest.TestCase):
    def setUp(self):
        self.readme = (ROOT / "README.md").read_text()

    def test_cpp_example_is_the_built_one(self):
        example = (ROOT / "client/examples/read_points.cpp").read_text()
        self.assertEqual(code_block_after(self.readme, "### C++", "cpp"),
                         without_leading_comment(example, "//"))

    def test_python_example_is_the_run_one(self):
        example = (ROOT / "python/examples/read_points.py").read_text()
        self.assertEqual(code_block_after(self.readme, "### Python", "python"),
                         without_leading_comment(example, "#"))

    def test_settings_example_is_the_shipped_file(self):
        example = (ROOT / "corvessa.ini.example").read_text()
        self.assertEqual(code_block_after(self.readme, "### The settings file", "ini"),
                         example)


if __name__ == "__main__":
    unittest.main()
