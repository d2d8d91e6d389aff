"""The program's floors: every include points down. Folders stand in a fixed order, and the
rooms inside them (a facility's folder, a room of desktop/, a file of desktop/'s top with its
header) include one another without a circle."""

import pathlib
import re
import unittest

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent
# From the ground up: a folder may include itself and those before it.
FLOORS = ["base", "bridge", "config", "facilities", "commands", "desktop", "app"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def room(path):
    """The room of a path relative to the root: desktop/page, facilities/updater,
    desktop/main_window (main_window.h with main_window.cpp), bridge, ..."""
    parts = pathlib.PurePosixPath(path).parts
    if parts[0] in ("desktop", "facilities"):
        return f"{parts[0]}/{pathlib.PurePosixPath(parts[1]).stem}"
    return parts[0]


def includes():
    """(file, line, included path) of every project include in the program's folders."""
    for floor in FLOORS:
        for source in sorted((ROOT / floor).rglob("*")):
            if source.suffix not in (".cpp", ".h"):
                continue
            text = source.read_text(errors="replace")
            for match in INCLUDE.finditer(text):
                target = match.group(1)
                if (ROOT / target).is_file() and target.split("/")[0] in FLOORS:
                    line = text.count("\n", 0, match.start()) + 1
                    yield source.relative_to(ROOT).as_posix(), line, target


def circle_in(edges):
    """One circle of rooms as a list, or None."""
    state = {}

    def visit(node, path):
        state[node] = "open"
        for next_node in sorted(edges.get(node, ())):
            if state.get(next_node) == "open":
                return path[path.index(next_node):] + [next_node]
            if next_node not in state:
                found = visit(next_node, path + [next_node])
                if found:
                    return found
        state[node] = "done"
        return None

    for node in sorted(edges):
        if node not in state:
            found = visit(node, [node])
            if found:
                return found
    return None


class IncludesPointDown(unittest.TestCase):
    def test_no_folder_includes_one_above_it(self):
        upward = [f"{source}:{line} includes {target}" for source, line, target in includes()
                  if FLOORS.index(target.split("/")[0]) > FLOORS.index(source.split("/")[0])]
        self.assertEqual(upward, [])

    def test_the_rooms_include_one_another_without_a_circle(self):
        edges, where = {}, {}
        for source, line, target in includes():
            if room(source) != room(target):
                edges.setdefault(room(source), set()).add(room(target))
                where.setdefault((room(source), room(target)), f"{source}:{line}")
        circle = circle_in(edges) or []
        first_includes = [where[pair] for pair in zip(circle, circle[1:])]
        self.assertEqual(circle, [], f"first includes: {', '.join(first_includes)}")


if __name__ == "__main__":
    unittest.main()
