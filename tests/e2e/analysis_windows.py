#!/usr/bin/env python3
"""End-to-end look at the analysis windows.

Runs e2e_analysis_windows (the chart control with three series, its editor
and the dendrogram-cut dialog) in a real X window, on the Xvfb display with
the openbox window manager that the main road starts, and drives it with
real input events (xdotool):

  chart        the chart window shows every series in its colour
  chart-editor a double click in the plot opens the chart editor beside it;
               Escape closes it and the chart goes on
  dendrogram-cut
               Ctrl+D opens the dendrogram-cut dialog over twelve pairs of
               colonies with "ShowD" ticked: on its first show the cells fill
               the rows the grid's width holds, each cell shows three lines
               (number, size, merge distance) and Return gives back the step
               it opened at
  quick-view   Ctrl+Q shows a vector in the quick view where the window
               manager places it; dragged by its title bar, closed and shown
               again, it reopens where it was left, at the size it had; a new
               quick view (Ctrl+Shift+Q) opens where the first one first did
  quick-view-keeps-its-place
               with every core busy, the quick view shown 30 times and
               closed with its close box and Alt+F4 in turn comes back where
               it was each time
  close        closing the window ends the program cleanly

Screenshots of each step are kept in the artefact folder. Exit code 0 on
success, 1 on a failure (naming the step), 77 when the environment cannot
run the test.
"""

import argparse
import os
import re
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from main_road import Road, Skip, StepFailure, drive, log, poll  # noqa: E402

CELL = 64  # the dialog's default cell size in pixels
WHITE = (255, 255, 255)
# The program's series colours (its TColor values are BGR).
SERIES = {"Diameter": (192, 0, 0), "Growth": (0, 0, 160), "Background": (0, 160, 0)}


def dark(screen, x, y):
    return max(screen.pixel(x, y)) < 110


def ink_lines(screen, box):
    """The lines of dark text inside box: bands (y0, y1) of rows holding a
    dark pixel, rows next to each other joined."""
    x0, y0, x1, y1 = box
    lines = []
    for y in range(y0, y1 + 1):
        if any(dark(screen, x, y) for x in range(x0, x1 + 1)):
            if lines and lines[-1][1] == y - 1:
                lines[-1][1] = y
            else:
                lines.append([y, y])
    return [tuple(b) for b in lines]


class AnalysisWindows(Road):
    def set_up(self):
        for tool in ("Xvfb", "openbox", "xprop", "xwininfo", "xdotool", "import"):
            if not shutil.which(tool):
                raise Skip(f"{tool} is not installed (scripts/install-deps.sh installs it)")
        if not os.access(self.args.program, os.X_OK):
            raise StepFailure(f"{self.args.program} is not built")
        os.makedirs(self.artefacts, exist_ok=True)
        for f in os.listdir(self.artefacts):
            if f.endswith((".png", ".txt")):
                os.remove(os.path.join(self.artefacts, f))
        home = os.path.join(self.tmp, "home")
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": home,
            "USER": os.environ.get("USER", "root"),
            "LANG": "C.UTF-8",
            "XDG_RUNTIME_DIR": os.path.join(home, "runtime"),
            "QT_QPA_PLATFORM": "xcb",
        }
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                self.env[name] = os.environ[name]
        self.start_display()

    def said(self):
        """What the program printed so far, one fact a line."""
        with open(os.path.join(self.tmp, "app.log"), encoding="utf-8", errors="replace") as f:
            return f.read()

    def said_match(self, pattern):
        return re.search(pattern, self.said(), re.MULTILINE)

    def step_chart(self):
        with self.step("chart"):
            self.app = self.start("app", [self.args.program], self.env)
            self.main = self.wait_window("^Analysis windows$")
            facts = poll("the dendrogram's facts", lambda: self.said_match(
                r"^dendrogram rows (\d+) steps (\d+) cut step (\d+) clusters (\d+)$"), 20)
            self.cut_step, self.clusters = int(facts.group(3)), int(facts.group(4))
            self.expect(self.clusters == 12, f"the twelve pairs make {self.clusters} clusters at the elbow")

            def missing():
                x, y, w, h = self.geometry(self.main)
                screen = self.capture()
                return [name for name, colour in SERIES.items()
                        if screen.find(colour, (x, y, x + w - 1, y + h - 1)) is None]

            poll("every series to be drawn in its colour", lambda: not missing(), 20, 0.3)

    def step_chart_editor(self):
        with self.step("chart-editor"):
            self.focus(self.main)
            x, y, w, h = self.geometry(self.main)
            self.click(x + int(w * 0.4), y + int(h * 0.6), double=True)
            editor = self.wait_window("^Chart Editor$", 20)
            ex, ey, ew, eh = self.geometry(editor)
            self.expect(ew > 100 and eh > 100, f"the chart editor is {ew} x {eh} pixels")
            poll("the chart editor to be drawn",
                 lambda: self.capture().find((239, 239, 239), (ex, ey, ex + ew - 1, ey + eh - 1)), 10, 0.3)
            self.screenshot("chart-editor-open")
            self.focus(editor)
            self.key("Escape")
            self.wait_no_window("^Chart Editor$")
            self.expect(self.windows("^Analysis windows$"), "closing the editor closed the chart")

    def step_dendrogram_cut(self):
        with self.step("dendrogram-cut"):
            self.focus(self.main)
            self.key("ctrl+d")
            dialog = self.wait_window("^ClusterForm$", 20)
            dx, dy, dw, dh = self.geometry(dialog)

            def drawn():
                """The grid's white inside, found in the dialog's upper half
                (the spin edit is at the bottom), once the first cell's text
                is on it."""
                screen = self.capture()
                box = screen.find(WHITE, (dx, dy, dx + dw - 1, dy + dh // 2))
                if box is None or box[2] - box[0] < CELL:
                    return None
                x0, y0 = box[0], box[1]
                if not ink_lines(screen, (x0 + 2, y0 + 2, x0 + CELL - 3, y0 + CELL - 3)):
                    return None
                return screen, box

            screen, (x0, y0, x1, _) = poll("the dendrogram-cut grid to be drawn", drawn, 20, 0.3)
            self.screenshot("dendrogram-cut-first-show")
            width = x1 - x0 + 1
            across = width // CELL
            filled = 0
            for c in range(across + 1):
                cx = x0 + c * CELL
                if cx + CELL - 3 > x1 or not ink_lines(screen, (cx + 3, y0 + 3, cx + CELL - 4, y0 + CELL - 4)):
                    break
                filled += 1
            log(f"grid {width} pixels wide: {filled} cells on its first row")
            self.expect(across > 1, f"the grid is {width} pixels wide, less than two cells")
            self.expect(filled == min(self.clusters, across),
                        f"the first row of cells shows {filled} of the {self.clusters} clusters where its "
                        f"{width} pixels hold {across} cells")
            for c in range(min(filled, 3)):
                cx = x0 + c * CELL
                lines = ink_lines(screen, (cx + 2, y0 + 2, cx + CELL - 3, y0 + CELL - 3))
                self.expect(len(lines) == 3, f"cell {c} shows {len(lines)} lines of text, not its number, size "
                                             "and merge distance")
            self.focus(dialog)
            self.key("Return")  # "Ok", the default button
            self.wait_no_window("^ClusterForm$")
            chosen = poll("the step the dialog gave back", lambda: self.said_match(r"^cut (chosen at step \d+|cancelled)$"),
                          10)
            self.expect(chosen.group(0) == f"cut chosen at step {self.cut_step}",
                        f"the dialog opened at step {self.cut_step} gave back \"{chosen.group(0)}\"")

    def open_quick_view(self, keys):
        self.focus(self.main)
        self.key(keys)
        view = self.wait_window("^Distances$", 20)
        return view, self.settled(view, "the quick view")

    def close_quick_view(self, view):
        self.focus(view)
        self.key("alt+F4")  # the window manager's close
        self.wait_no_window("^Distances$")

    def step_quick_view(self):
        with self.step("quick-view"):
            view, first = self.open_quick_view("ctrl+q")
            x, y, w, h = first
            sw, sh = (int(v) for v in self.x("getdisplaygeometry").split())
            self.expect(0 <= x and 0 <= y and x + w <= sw and y + h <= sh, f"the quick view opened at {first}")
            self.screenshot("quick-view-first")
            # Dragged by its title bar, as a user moves a window.
            grab = (x + w // 2, y - 6)
            dx, dy = (-250 if x + w // 2 > sw // 2 else 250), (-150 if y + h // 2 > sh // 2 else 150)
            self.x("mousemove", "--sync", str(grab[0]), str(grab[1]))
            self.x("mousedown", "1")
            for k in range(1, 6):
                self.x("mousemove", "--sync", str(grab[0] + dx * k // 5), str(grab[1] + dy * k // 5))
            self.x("mouseup", "1")
            moved = poll("the quick view to move", lambda: (lambda g: g if g[:2] != first[:2] else None)(
                self.geometry(view)), 10, 0.2)
            log(f"quick view opened at {first}, moved to {moved}")
            self.screenshot("quick-view-moved")
            self.close_quick_view(view)
            view, again = self.open_quick_view("ctrl+q")
            log(f"quick view reopened at {again}")
            self.expect(again == moved, f"the quick view left at {moved} reopened at {again}")
            self.close_quick_view(view)
            view, fresh = self.open_quick_view("ctrl+shift+q")
            log(f"a new quick view opened at {fresh}")
            self.expect(fresh == first, f"a new quick view opened at {fresh}, the first one at {first}")
            self.close_quick_view(view)

    def step_quick_view_place(self):
        with self.step("quick-view-keeps-its-place"), self.busy():
            def open_view():
                self.focus(self.main)
                self.key("ctrl+q")

            def alt_f4(view):
                self.focus(view)
                self.key("alt+F4")

            self.reopens_in_place("Distances", 30, open_view, (self.close_box, alt_f4))

    def step_close(self):
        with self.step("close"):
            self.focus(self.main)
            self.key("alt+F4")  # the window manager's close
            poll("the program to end", lambda: self.app.poll() is not None, 15, 0.2)
            self.expect(self.app.returncode == 0, f"the program ended with exit code {self.app.returncode}")
            self.app = None
            self.expect(self.said_match(r"^closed$"), "the program did not end its event loop")

    def walk(self):
        self.set_up()
        self.step_chart()
        self.step_chart_editor()
        self.step_dendrogram_cut()
        self.step_quick_view()
        self.step_quick_view_place()
        self.step_close()


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--program", required=True, help="e2e_analysis_windows")
    p.add_argument("--artefacts", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "e2e-artefacts"))
    return drive(AnalysisWindows(p.parse_args()), "analysis windows")


if __name__ == "__main__":
    sys.exit(main())
