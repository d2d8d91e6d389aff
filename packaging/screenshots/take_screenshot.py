"""Makes packaging/screenshots/main.png: the window of the development build under Xvfb, on the
new-share page of the development service after a file was handed over with --share.

  KESTRELBOX_DEV_BINARY=build/kestrelbox-desktop-dev KESTRELBOX_DEV_PORT=47443 \
      /usr/bin/python3 packaging/screenshots/take_screenshot.py
"""

import os
import pathlib
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent.parent / "tests" / "e2e"))

from harness import START_TIMEOUT, Desktop  # noqa: E402

SAMPLE = "Quarterly report Q3.txt"


def main():
    desktop = Desktop("screenshot")
    try:
        desktop.start()
        with open(os.path.join(desktop.workdir, SAMPLE), "w") as sample:
            sample.write("Revenue, costs and the plan for the next quarter.\n" * 40)
        program = desktop.launch(["--share", SAMPLE])
        window = desktop.wait_for_window(program)
        desktop.service.reports.wait_for(lambda report: report.get("kind") == "share-done",
                                         START_TIMEOUT, "the new-share page to finish")
        # Let the page paint its final state before the picture is taken.
        desktop.run_js("await new Promise(done => requestAnimationFrame(() => setTimeout(done, 500)));")
        target = HERE / "main.png"
        subprocess.run(["import", "-display", desktop.xvfb.name, "-window", hex(window.id),
                        "-strip", str(target)], check=True, timeout=60)
        print(f"screenshot: {target}")
    finally:
        desktop.stop()


if __name__ == "__main__":
    main()
