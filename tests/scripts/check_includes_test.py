"""scripts/check-includes on small trees made for each case: what it lets through, what it refuses and how
it says so."""

import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check-includes"

TABLE = """\
# layer  folder        may include
gen      pelko         -
low      error         -
low      base          error
mid      engine        error base pelko
mid      engine/net    error
mid      shell         error base
ctx      app_context   shell
top      app           *
top      main.cpp      app
top      extra         -
"""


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

    def test_allowed_includes_pass(self):
        code, lines = self.run_on({
            "src/base/a.hpp": '#include "error/e.hpp"\n#include <vector>\n',
            "src/engine/x.cpp": '#include "engine/x.hpp"\n#include "base/a.hpp"\n#include "pelko/build_config.hpp"\n',
            "src/engine/net/n.cpp": '#include "engine/net/n.hpp"\n#include "error/e.hpp"\n',
            "src/app/run.cpp": '#include "engine/x.hpp"\n#include "shell/w.hpp"\n#include "app_context/c.hpp"\n',
            "src/main.cpp": '#include "app/run.hpp"\n',
            "app_context/c.cpp": '#include "app_context/c.hpp"\n  #  include "shell/w.hpp"\n',
            "src/layers.txt.cpp.txt": '#include "app/run.hpp"\n',  # not a source
        })
        self.assertEqual((code, lines), (0, []))

    def test_each_breach_with_its_file_and_line(self):
        code, lines = self.run_on({
            "src/base/a.cpp": '// the file\n#include "base/a.hpp"\n#include "engine/x.hpp"\n',
            "src/engine/x.cpp": '#include "shell/w.hpp"\n',                    # side by side
            "src/engine/net/n.cpp": '#include "base/a.hpp"\n',                 # its own row is stricter
            "src/shell/w.cpp": '#include "app/run.hpp"\n',
            "app_context/c.cpp": '#include "engine/x.hpp"\n',
            "src/main.cpp": '#include "engine/x.hpp"\n',
        })
        self.assertEqual(code, 1)
        self.assertEqual(lines, [
            "src/base/a.cpp:3: base may not include engine/x.hpp",
            "src/engine/net/n.cpp:1: engine/net may not include base/a.hpp",
            "src/engine/x.cpp:1: engine may not include shell/w.hpp",
            "src/main.cpp:1: main.cpp may not include engine/x.hpp",
            "src/shell/w.cpp:1: shell may not include app/run.hpp",
            "app_context/c.cpp:1: app_context may not include engine/x.hpp",
        ])

    def test_a_star_reaches_only_lower_layers(self):
        code, lines = self.run_on({"src/app/run.cpp": '#include "extra/e.hpp"\n#include "app_context/c.hpp"\n'})
        self.assertEqual((code, lines), (1, ["src/app/run.cpp:1: app may not include extra/e.hpp"]))

    def test_a_header_beside_the_file_is_its_own_folders(self):
        code, lines = self.run_on({
            "src/base/a.cpp": '#include "a.hpp"\n',
            "src/engine/net/n.cpp": '#include "n.hpp"\n',
        })
        self.assertEqual((code, lines), (0, []))

    def test_what_no_row_holds_is_reported(self):
        code, lines = self.run_on({
            "src/tools/t.cpp": '#include "base/a.hpp"\n',
            "src/base/a.cpp": '#include "nowhere/h.hpp"\n',
        })
        self.assertEqual(code, 1)
        self.assertEqual(lines, [
            "src/base/a.cpp:1: nowhere/h.hpp lies in no folder of layers.txt",
            "src/tools/t.cpp:1: no row of layers.txt holds tools/t.cpp",
        ])

    def test_a_table_that_lets_an_include_run_upward_is_refused(self):
        for table, said in [
            (TABLE + "low      lowest        app\n", "lowest (low) lists app of the higher layer top"),
            (TABLE + "top      more          missing\n", "more lists missing, which has no row"),
            (TABLE + "top      base          -\n", "base has a row already"),
            (TABLE + "top      short\n", "a row needs a layer, a folder and what it may include"),
        ]:
            with self.subTest(said):
                code, lines = self.run_on({}, table)
                self.assertEqual(code, 2)
                self.assertEqual(len(lines), 1)
                self.assertIn(said, lines[0])


if __name__ == "__main__":
    unittest.main()
