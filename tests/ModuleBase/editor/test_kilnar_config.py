"""The kilnar_config program: its help, wrong arguments, a station it cannot
open, the dialog opened on a copy of the sample work directory (an image of
the shown dialog is saved and the program ends), which leaves every file
unchanged, the exit codes of a save and of a close without saving, and a
station whose selected board does not open, where Save writes nothing."""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

program, sample, shots = sys.argv[1], sys.argv[2], sys.argv[3]


def tree_digest(root):
    out = {}
    for base, _, files in os.walk(root):
        for name in files:
            path = os.path.join(base, name)
            with open(path, "rb") as f:
                out[os.path.relpath(path, root)] = hashlib.sha256(f.read()).hexdigest()
    return out


def run(args, cwd=None, env=None):
    e = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    e.update(env or {})
    return subprocess.run([program] + args, cwd=cwd, env=e, capture_output=True, text=True, timeout=120)


failures = []


def unreachable_display():
    """An X display number that no server on this machine serves."""
    n = 9999
    while os.path.exists("/tmp/.X11-unix/X%d" % n):
        n += 1
    return ":%d" % n


# Without a display, or with a display that cannot be opened (the toolkit
# picks its X11 plugin by itself): the help text still comes, anything else
# is a clear error that names the cause.
bare = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
unreachable = dict(bare, DISPLAY=unreachable_display())
for env_name, env, error in (("no display", bare, "no display"),
                             ("unreachable display", unreachable, "cannot open the display " + unreachable["DISPLAY"])):
    for help_arg in ("--help", "-h"):
        r = subprocess.run([program, help_arg], env=env, capture_output=True, text=True, timeout=120)
        if r.returncode != 0 or "-C <DIR>" not in r.stdout:
            failures.append("%s %s: rc=%d out=%r err=%r" % (help_arg, env_name, r.returncode, r.stdout, r.stderr))
    with tempfile.TemporaryDirectory() as tmp:
        station = os.path.join(tmp, "station")
        shutil.copytree(sample, station)
        before = tree_digest(station)
        for args in ([], ["-C", station]):
            r = subprocess.run([program] + args, cwd=tmp, env=env, capture_output=True, text=True, timeout=120)
            if r.returncode != 1 or error not in r.stderr:
                failures.append("%s, %r: rc=%d err=%r" % (env_name, args, r.returncode, r.stderr))
        if tree_digest(station) != before:
            failures.append("%s: the editor changed files of the station" % env_name)

# Every wrong argument ends with the code the help gives it, with or without
# a display, before anything is opened.
for env_name, env in (("no display", bare), ("unreachable display", unreachable),
                      ("offscreen", dict(os.environ, QT_QPA_PLATFORM="offscreen"))):
    for args in (["--bogus"], ["-C"], ["stray"], ["-C", ".", "stray"]):
        r = subprocess.run([program] + args, env=env, capture_output=True, text=True, timeout=120)
        if r.returncode != 2 or "kilnar_config: " not in r.stderr:
            failures.append("%s, %r: rc=%d err=%r" % (env_name, args, r.returncode, r.stderr))

r = run(["--help"])
if r.returncode != 0 or "-C <DIR>" not in r.stdout:
    failures.append("--help: rc=%d out=%r" % (r.returncode, r.stdout))
# The help names the exit code of a save and of a close without saving.
for line in ("Exit codes, with or without --import:", "  0  the configuration was saved",
             "  3  the editor was closed without saving", "  2  a wrong argument"):
    if line not in r.stdout:
        failures.append("--help does not say %r: %r" % (line, r.stdout))

with tempfile.TemporaryDirectory() as tmp:
    r = run(["-C", os.path.join(tmp, "missing")])
    if r.returncode != 1 or "cannot change into" not in r.stderr:
        failures.append("missing directory: rc=%d err=%r" % (r.returncode, r.stderr))

    r = run([], cwd=tmp)
    if r.returncode != 1 or "Not found" not in r.stderr or "platforms.cfg" not in r.stderr:
        failures.append("no station: rc=%d err=%r" % (r.returncode, r.stderr))
    # .select_path.ini is optional: when it is not there, nothing is said
    # about it.
    if ".select_path.ini" in r.stderr:
        failures.append("no station: the absent .select_path.ini is named: err=%r" % r.stderr)

    station = os.path.join(tmp, "station")
    shutil.copytree(sample, station)
    before = tree_digest(station)
    os.makedirs(shots, exist_ok=True)
    shot = os.path.join(shots, "kilnar_config.png")
    if os.path.exists(shot):
        os.remove(shot)
    r = run(["-C", station], cwd=tmp, env={"KILNAR_CONFIG_SCREENSHOT": shot})
    if r.returncode != 0:
        failures.append("open: rc=%d err=%r" % (r.returncode, r.stderr))
    if not os.path.exists(shot) or os.path.getsize(shot) == 0:
        failures.append("no image of the dialog at %s" % shot)
    if tree_digest(station) != before:
        failures.append("opening the editor changed files of the station")

    # Closed without saving: a code of its own, and nothing written. Saved:
    # 0. The button is pressed by the program itself; its questions are
    # answered Yes.
    for button, code in (("pushButton_config_cancel", 3), ("pushButton_config_save", 0)):
        before = tree_digest(station)
        try:
            r = run(["-C", station], cwd=tmp, env={"KILNAR_CONFIG_PRESS": button})
        except subprocess.TimeoutExpired:
            failures.append("%s: the editor did not end" % button)
            continue
        if r.returncode != code:
            failures.append("%s: rc=%d, not %d; err=%r" % (button, r.returncode, code, r.stderr[-2000:]))
        if button.endswith("cancel") and tree_digest(station) != before:
            failures.append("cancel changed files of the station")

# A station whose selected board the editor cannot open: it names what it
# refused, and Save writes nothing and says so; the dialog, closed then,
# ends as closed without saving.
def set_selection(station, platform, board):
    path = os.path.join(station, "configs", "platforms.cfg")
    with open(path) as f:
        text = f.read()
    text = text.replace('platform="0,R3400"', 'platform="%s"' % platform).replace(
        "board=r3400_evb_v1.cfg", "board=" + board)
    with open(path, "w") as f:
        f.write(text)


refused_stations = (
    # what, platform, board, files removed, the refused file
    ("a platform without its firmware configuration", "0,R3400", "r3400_evb_v1.cfg",
     ["firmwares/R3400/config.cfg"], "firmwares/R3400/config.cfg"),
    ("a missing board file", "0,R3400", "r3400_gone.cfg", [], "configs/R3400/r3400_gone.cfg"),
    ("a station without firmwares", "0,R3400", "r3400_evb_v1.cfg", ["firmwares"], "firmwares/R3400/config.cfg"),
)
for what, platform, board, removed, refused in refused_stations:
    with tempfile.TemporaryDirectory() as tmp:
        station = os.path.join(tmp, "station")
        shutil.copytree(sample, station)
        for name in removed:
            path = os.path.join(station, name)
            shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
        set_selection(station, platform, board)
        before = tree_digest(station)
        try:
            r = run(["-C", station], cwd=tmp, env={"KILNAR_CONFIG_PRESS": "pushButton_config_save"})
        except subprocess.TimeoutExpired:
            failures.append("%s: the editor did not end" % what)
            continue
        named = "kilnar_config: answered Error: Not found %s" % os.path.join(station, refused)
        nothing = "kilnar_config: answered Save: Nothing was saved: no board is open"
        if r.returncode != 3 or named not in r.stderr or nothing not in r.stderr:
            failures.append("%s: rc=%d, not 3; err=%r" % (what, r.returncode, r.stderr[-2000:]))
        if tree_digest(station) != before:
            failures.append("%s: the editor changed files of the station" % what)

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
