"""scripts/check-includes on small trees made for each case: what it lets through, what it refuses and how
it says so."""

import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check-includes"

# Two stacks side by side (mid and side) that meet in top.
TABLE = """\
layer low   -
layer mid   low
layer side  low
layer top   mid side

# layer  folder        may include
low      pelko         -
low      error         -
low      base          error
mid      engine        base pelko
mid      engine/net    error
side     shell         error
side     app_context   shell
top      app           engine shell
                       app_context
top      main.cpp      app
top      extra         -
"""

# A tree that uses every permission of TABLE and breaks none; each case below plants its fault in it.
CLEAN = {
    "src/base/a.hpp": '#include "error/e.hpp"\n#include <vector>\n#include <error.h>\n',
    "src/engine/x.cpp": '#include "engine/x.hpp"\n#include "base/a.hpp"\n#include "pelko/build_config.hpp"\n',
    "src/engine/net/n.cpp": '#include "engine/net/n.hpp"\n#include "error/e.hpp"\n#include <nlohmann/json.hpp>\n',
    "src/shell/w.cpp": '#include "error/e.hpp"\n',
    "src/app/run.cpp": '#include "engine/x.hpp"\n#include "shell/w.hpp"\n#include "app_context/c.hpp"\n',
    "src/main.cpp": '#include "app/run.hpp"\n',
    "app_context/c.cpp": '#include "app_context/c.hpp"\n  #  include "shell/w.hpp"\n',
    "src/layers.txt.cpp.txt": '#include "app/run.hpp"\n',  # not a source
}


def table_line(start):
    """The number of the line of TABLE that begins with `start`."""
    return next(n for n, line in enumerate(TABLE.splitlines(), 1) if line.startswith(start))


class CheckIncludes(unittest.TestCase):
    def run_on(self, files, table=TABLE):
        with tempfile.TemporaryDirectory() as root:
            root = pathlib.Path(root)
            (root / "src").mkdir()
            (root / "app_context").mkdir()
            (root / "src" / "layers.txt").write_text(table)
            for name, text in files.items():
                path = root / name
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_text(text)
            done = subprocess.run([sys.executable, str(SCRIPT), "--root", str(root)], capture_output=True,
                                  text=True, check=False)
            return done.returncode, done.stderr.splitlines()

    def test_a_clean_tree_passes(self):
        self.assertEqual(self.run_on(CLEAN), (0, []))

    def test_each_breach_with_its_file_and_line(self):
        for name, planted, said in [
            ("upward include",
             {"src/base/b.cpp": '// the file\n#include "base/a.hpp"\n#include "engine/x.hpp"\n'},
             ["src/base/b.cpp:3: base may not include engine/x.hpp"]),
            ("include across to the stack beside",
             {"src/engine/y.cpp": '#include "shell/w.hpp"\n'},
             ["src/engine/y.cpp:1: engine may not include shell/w.hpp"]),
            ("a nested folder's row is stricter than its parent's",
             {"src/engine/net/m.cpp": '#include "base/a.hpp"\n'},
             ["src/engine/net/m.cpp:1: engine/net may not include base/a.hpp"]),
            ("a layer further down than the row lists",
             {"src/main.cpp": '#include "app/run.hpp"\n#include "engine/x.hpp"\n'},
             ["src/main.cpp:2: main.cpp may not include engine/x.hpp"]),
            ("the context beside src/ is held to its row",
             {"app_context/d.cpp": '#include "engine/x.hpp"\n'},
             ["app_context/d.cpp:1: app_context may not include engine/x.hpp"]),
            ("own header with angle brackets",
             {"src/engine/z.cpp": '#include <vector>\n#include <base/a.hpp>\n'},
             ['src/engine/z.cpp:2: base/a.hpp is ours: include it as "base/a.hpp"']),
            ("own folder's header with angle brackets",
             {"src/engine/z.cpp": '#include <engine/x.hpp>\n'},
             ['src/engine/z.cpp:1: engine/x.hpp is ours: include it as "engine/x.hpp"']),
            ("generated header with angle brackets",
             {"src/engine/z.cpp": '#  include <pelko/build_config.hpp>\n'},
             ['src/engine/z.cpp:1: pelko/build_config.hpp is ours: include it as "pelko/build_config.hpp"']),
            ("angle brackets reaching a file of ours that no row holds",
             {"src/engine/z.cpp": '#include <tests/support/s.hpp>\n', "tests/support/s.hpp": "\n"},
             ['src/engine/z.cpp:1: tests/support/s.hpp is ours: include it as "tests/support/s.hpp"',
              "src/engine/z.cpp:1: tests/support/s.hpp lies in no folder of layers.txt"]),
            ("upward include with angle brackets",
             {"src/base/b.cpp": '#include <engine/x.hpp>\n'},
             ['src/base/b.cpp:1: engine/x.hpp is ours: include it as "engine/x.hpp"',
              "src/base/b.cpp:1: base may not include engine/x.hpp"]),
            ("unused permission",
             {"src/engine/x.cpp": '#include "engine/x.hpp"\n#include "base/a.hpp"\n'},
             [f"src/layers.txt:{table_line('mid      engine ')}: engine lists pelko, but no source of engine "
              "includes it"]),
            ("unused permission on a carried-on line",
             {"src/app/run.cpp": '#include "engine/x.hpp"\n#include "shell/w.hpp"\n'},
             [f"src/layers.txt:{table_line('                       app_context')}: app lists app_context, "
              "but no source of app includes it"]),
            ("a permission used only through angle brackets is used",
             {"src/shell/w.cpp": '#include <error/e.hpp>\n'},
             ['src/shell/w.cpp:1: error/e.hpp is ours: include it as "error/e.hpp"']),
            ("several, sources in order, then the table",
             {"src/shell/w.cpp": '#include "app/run.hpp"\n',
              "src/base/b.cpp": '#include <engine/x.hpp>\n',
              "app_context/d.cpp": '#include "engine/x.hpp"\n'},
             ['src/base/b.cpp:1: engine/x.hpp is ours: include it as "engine/x.hpp"',
              "src/base/b.cpp:1: base may not include engine/x.hpp",
              "src/shell/w.cpp:1: shell may not include app/run.hpp",
              "app_context/d.cpp:1: app_context may not include engine/x.hpp",
              f"src/layers.txt:{table_line('side     shell')}: shell lists error, but no source of shell "
              "includes it"]),
        ]:
            with self.subTest(name):
                self.assertEqual(self.run_on(CLEAN | planted), (1, said))

    def test_a_header_beside_the_file_is_its_own_folders(self):
        code, lines = self.run_on(CLEAN | {
            "src/base/b.cpp": '#include "a.hpp"\n',
            "src/engine/net/m.cpp": '#include "n.hpp"\n',
        })
        self.assertEqual((code, lines), (0, []))

    def test_what_no_row_holds_is_reported(self):
        code, lines = self.run_on(CLEAN | {
            "src/tools/t.cpp": '#include "base/a.hpp"\n',
            "src/base/b.cpp": '#include "nowhere/h.hpp"\n',
        })
        self.assertEqual(code, 1)
        self.assertEqual(lines, [
            "src/base/b.cpp:1: nowhere/h.hpp lies in no folder of layers.txt",
            "src/tools/t.cpp:1: no row of layers.txt holds tools/t.cpp",
        ])

    def test_a_table_that_lets_an_include_run_upward_or_across_is_refused(self):
        rows = TABLE.index("# layer  folder")
        for table, said in [
            (TABLE + "low      lowest        app\n", "lowest (low) lists app of top, a layer low does not stand on"),
            (TABLE + "mid      more          shell\n", "more (mid) lists shell of side, a layer mid does not stand on"),
            (TABLE.replace("low      base          error", "low      base          error base"),
             "base lists base, which has no row above it"),
            (TABLE.replace("mid      engine        base pelko", "mid      engine        engine/net"),
             "engine lists engine/net, which has no row above it"),
            (TABLE + "top      more          missing\n", "more lists missing, which has no row above it"),
            (TABLE + "top      more          *\n", "more lists *, which has no row above it"),
            (TABLE + "top      base          -\n", "base has a row already"),
            (TABLE + "top      short\n", "a row needs a layer, a folder and what it may include"),
            (TABLE + "high     more          -\n", "more is in layer high, which is not declared"),
            (TABLE[:rows] + "layer high  top sky\n" + TABLE[rows:], "layer high stands on sky, which is not declared"),
            (TABLE[:rows] + "layer mid   low\n" + TABLE[rows:], "layer mid is declared already"),
            (TABLE[:rows] + "layer high\n" + TABLE[rows:], "a layer needs a name and the layers it stands on"),
        ]:
            with self.subTest(said):
                code, lines = self.run_on({}, table)
                self.assertEqual(code, 2)
                self.assertEqual(len(lines), 1)
                self.assertIn(said, lines[0])

    def test_standing_on_is_passed_down(self):
        table = TABLE[:TABLE.index("# layer  folder")] + "layer sky   top\n" + TABLE[TABLE.index("# layer  folder"):]
        code, lines = self.run_on(CLEAN | {"src/roof/r.cpp": '#include "base/a.hpp"\n'},
                                  table + "sky      roof          base\n")
        self.assertEqual((code, lines), (0, []))


if __name__ == "__main__":
    unittest.main()
