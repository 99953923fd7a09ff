#!/usr/bin/env python3
"""The core starts on a copy of the sample work directory and keeps running.

Usage: test_sample_workdir.py <kilnar_core_test> <examples/workdir>
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testkit"))
import core_launch  # noqa: E402


# The console-mode start ends with the USB listener naming the ids it
# accepts.
STARTED = "support usb list:"


def read_text(path):
    with open(path, "rb") as f:
        return f.read().decode(errors="replace")


def main():
    core, sample = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as tmp:
        work = shutil.copytree(sample, f"{tmp}/workdir")
        # The start is seen in the debug lines: debugging on in this copy.
        cfg = f"{work}/configs/platforms.cfg"
        with open(cfg, encoding="utf-8") as f:
            text = f.read()
        text, n = re.subn(r"(\[debug\][^\[]*?)^value=[^\n]*$", r"\1value=1", text, count=1, flags=re.M)
        if n != 1:
            print("no [debug] value in the sample's platforms.cfg")
            return 1
        with open(cfg, "w", encoding="utf-8") as f:
            f.write(text)
        log = f"{tmp}/output.txt"
        with open(log, "wb") as out_file:
            proc = subprocess.Popen([core], cwd=work, stdin=subprocess.PIPE, stdout=out_file,
                                    stderr=subprocess.STDOUT, env=core_launch.core_environment())
        deadline = time.monotonic() + 45
        while proc.poll() is None and STARTED not in read_text(log) and time.monotonic() < deadline:
            time.sleep(0.05)
        alive = proc.poll() is None
        proc.kill()
        proc.wait()
        proc.stdin.close()
        out = read_text(log)
        print(out)
        if not alive:
            print(f"core ended early with code {proc.returncode}")
            return 1
        if STARTED not in out:
            print("the core did not finish its start")
            return 1
        for bad in ("Not found /", "Error:", "Invalid", "No this Module"):
            if bad in out:
                print(f"unexpected '{bad}' in the core's output")
                return 1
        if "config path: " not in out:
            print("the core did not report its configuration path")
            return 1
        # A test core watches no USB device of the machine: a board in boot
        # mode on a station PC that runs the suite is not burned.
        if "0 emulated USB board(s) scheduled" not in out:
            print("the test core watched the machine's USB devices")
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
