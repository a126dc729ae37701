"""The layers of the source: every `#include "..."` under src/ names a file of
its own folder or of a folder below it, in the order of the layer table of
docs/architecture.md (core, transforms, physics, models, timestep, io,
driver). An edge that goes up a layer is printed, including file, line and
included file, and fails the test; so does a folder of src/ that the table does not
rank, and an include that names no file of the tree.

Environment: VORTANE_SOURCE_DIR (default: the parent of this folder).
"""

import os
import re
import shutil
import tempfile
import unittest

SOURCE = os.environ.get("VORTANE_SOURCE_DIR") or os.path.dirname(
    os.path.dirname(os.path.abspath(__file__)))

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
# A row of the layer table: | `src/core/` | what it holds |
ROW = re.compile(r"^\|\s*`src/([A-Za-z0-9_]+)/`\s*\|")
SUFFIXES = (".hpp", ".cpp", ".h", ".c")


def layer_order(doc):
    """The folders of src/ in the order of the doc's layer table, bottom first."""
    with open(doc, encoding="utf-8") as f:
        return [m.group(1) for m in map(ROW.match, f) if m]


def faults(root, order):
    """Every fault of the tree at root: an include up a layer, an include of
    no file, a folder of src/ without a rank. Each one line."""
    src = os.path.join(root, "src")
    rank = {name: k for k, name in enumerate(order)}
    out = []
    for top in sorted(os.listdir(src)):
        if os.path.isdir(os.path.join(src, top)) and top not in rank:
            out.append(f"src/{top}/ is not a row of the layer table")
    for dirpath, _, names in sorted(os.walk(src)):
        for name in sorted(names):
            if not name.endswith(SUFFIXES):
                continue
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, src)
            here = rel.split(os.sep)[0]
            with open(path, encoding="utf-8") as f:
                for line_no, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    inc = m.group(1)
                    # As the compiler looks: beside the file, then in src/.
                    found = None
                    for base in (dirpath, src):
                        full = os.path.normpath(os.path.join(base, inc))
                        if os.path.isfile(full):
                            found = os.path.relpath(full, src)
                            break
                    if found is None:
                        out.append(f"src/{rel}:{line_no}: includes \"{inc}\", no file of src/")
                        continue
                    there = found.split(os.sep)[0]
                    if here in rank and there in rank and rank[there] > rank[here]:
                        out.append(f"src/{rel}:{line_no}: {here} includes \"{inc}\" of {there}, "
                                   f"a layer above it")
    return out


class TheTree(unittest.TestCase):
    def test_the_table_ranks_the_layers(self):
        order = layer_order(os.path.join(SOURCE, "docs", "architecture.md"))
        self.assertEqual(order, ["core", "transforms", "physics", "models", "timestep", "io",
                                 "driver"])

    def test_no_include_goes_up_a_layer(self):
        order = layer_order(os.path.join(SOURCE, "docs", "architecture.md"))
        found = faults(SOURCE, order)
        for f in found:
            print(f)
        self.assertEqual(found, [], "\n" + "\n".join(found))


class TheCheck(unittest.TestCase):
    """The check itself, on small trees of its own: it must see an upward edge
    however it is written, and pass the edges that keep the order."""

    ORDER = ["core", "physics", "driver"]

    def tree(self, files):
        root = tempfile.mkdtemp(prefix="vortane-layers-")
        self.addCleanup(shutil.rmtree, root, True)
        for rel, text in files.items():
            path = os.path.join(root, "src", rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        return root

    def test_cases(self):
        base = {"core/def.hpp": "", "physics/advec.hpp": "", "physics/forcing/ring.hpp": "",
                "driver/run.hpp": ""}
        cases = [
            # (name, extra files, the faults expected, as text each holds)
            ("down and within a layer", {
                "physics/a.cpp": '#include "core/def.hpp"\n#include "physics/advec.hpp"\n',
                "driver/b.cpp": '#include "physics/forcing/ring.hpp"\n'}, []),
            ("up from a header", {"core/grid.hpp": '#include "driver/run.hpp"\n'},
             ["src/core/grid.hpp:1: core includes \"driver/run.hpp\" of driver"]),
            ("up from a nested folder, indented and spaced", {
                "physics/forcing/x.cpp": '// x\n  #  include "driver/run.hpp"\n'},
             ["src/physics/forcing/x.cpp:2: physics includes \"driver/run.hpp\" of driver"]),
            ("up through a path relative to the file", {
                "physics/y.cpp": '#include "../driver/run.hpp"\n'},
             ["src/physics/y.cpp:1: physics includes \"../driver/run.hpp\" of driver"]),
            ("a system header is no edge", {"core/z.cpp": "#include <driver/run.hpp>\n"}, []),
            ("an include of no file", {"core/w.cpp": '#include "driver/gone.hpp"\n'},
             ["src/core/w.cpp:1: includes \"driver/gone.hpp\", no file of src/"]),
            ("a folder without a rank", {"extra/v.cpp": '#include "core/def.hpp"\n'},
             ["src/extra/ is not a row of the layer table"]),
        ]
        for name, extra, expected in cases:
            with self.subTest(name):
                got = faults(self.tree({**base, **extra}), self.ORDER)
                self.assertEqual(len(got), len(expected), got)
                for g, e in zip(got, expected):
                    self.assertIn(e, g)

    def test_order_read_from_the_table(self):
        root = self.tree({})
        doc = os.path.join(root, "layers.md")
        with open(doc, "w", encoding="utf-8") as f:
            f.write("| folder | what |\n|---|---|\n| `src/core/` | a |\n| `src/io/` | b |\n"
                    "not a row: `src/driver/`\n")
        self.assertEqual(layer_order(doc), ["core", "io"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
