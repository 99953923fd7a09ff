"""What the process tests of a station share: the programs the environment
names (the test build of the core, the test client, the editor driver), the
sample work directory of the repository, and running the client and the
editor driver on it.

Environment: KILNAR_CORE, KILNAR_CLIENT, KILNAR_SOURCE_DIR (the repository),
KILNAR_EDITOR_DRIVER."""

import os
import re
import shutil
import subprocess
import sys

CORE = os.environ.get("KILNAR_CORE", "")
CLIENT = os.environ.get("KILNAR_CLIENT", "")
SOURCE = os.environ.get("KILNAR_SOURCE_DIR", "")
DRIVER = os.environ.get("KILNAR_EDITOR_DRIVER", "")

BOARD = "configs/R3400/r3400_evb_v1.cfg"  # the sample board file, in a work directory
FLASH = "5a4018"  # the sample NOR chip

_CHUNK = re.compile(r"^chunk \d+ offset=(\d+) done=(\d+) length=(\d+) ops=[0-9a-f]+ crc=[0-9a-f]+ "
                    r"status=-?\d+ at=(-?\d+)$")
_POLICY_GROUPS = re.compile(r"^\[policy\d*\]\n(?:[^\[\n][^\n]*\n|\n)*", re.M)


def exit_unless_set(*names):
    """Ends the test program, naming what is missing, unless every one of
    the environment variables `names` is set."""
    missing = [n for n in names if not os.environ.get(n)]
    if missing:
        sys.exit("set " + ", ".join(missing))


def sample_workdir():
    return os.path.join(SOURCE, "examples", "workdir")


def copy_sample_workdir(work):
    """Copies the sample work directory to `work`; answers its board file."""
    shutil.copytree(sample_workdir(), work)
    return os.path.join(work, BOARD)


def board_without_policies(path):
    """The board file at `path` without its [policy] group and items."""
    with open(path, encoding="utf-8") as f:
        return _POLICY_GROUPS.sub("", f.read())


def policy_groups(items):
    """The [policy] group and one [policy<N>] group per item, each given as
    (label, type, offset, attribute), written to the serial flash: the text
    to put after a board file without policies."""
    text = "\n[policy]\npolicy_count=%d\n" % len(items)
    for n, (label, kind, offset, attribute) in enumerate(items):
        text += "\n[policy%d]\nenabled=1\nlabel=%s\ntype=%d\nops=\"12,6,0\"\noffset=%s\nattribute=%s\n" % (
            n, label, kind, offset, attribute)
    return text


def record_items(record):
    """The bytes each item brought to one emulated USB board, by offset,
    from the board's record folder (chunks in order, a chunk at done 0
    starting the item again), as far as the board recorded them: it may
    be burning still. A board makes its folder, then log.txt, then
    chunks.bin, and writes a chunk's bytes to chunks.bin before the chunk's
    line to log.txt; so only whole lines count (a line's "\n" comes
    last), and a folder without log.txt, or a log without chunk lines,
    holds no item yet."""
    try:
        with open(os.path.join(record, "log.txt"), "rb") as f:
            text = f.read()
    except FileNotFoundError:
        return {}
    chunks = [m for m in (_CHUNK.match(line) for line in text.decode("utf-8", "replace").split("\n")[:-1]) if m]
    if not chunks:
        return {}
    with open(os.path.join(record, "chunks.bin"), "rb") as f:
        data = f.read()
    items = {}
    for m in chunks:
        offset, done, length, at = (int(g) for g in m.groups())
        items[offset] = (items.get(offset, b"") if done else b"") + data[at:at + length]
    return items


def client_command(port, script):
    """The test client on the core's front-end `port`: starts, runs the
    `script` lines, and closes."""
    cmd = [sys.executable, CLIENT, "--port", str(port), "--timeout", "120"]
    for line in ["start"] + script + ["sleep 0.3", "close"]:
        cmd += ["-e", line]
    return cmd


def run_diagnosis(client_out, client_err, core_err):
    """The client's output and the end of the core's standard error, for a
    failed check."""
    return "\n--- client ---\n%s\n%s\n--- core stderr ---\n%s" % (client_out, client_err, core_err[-3000:])


def edit(test, work, commands, wrap=(), env=None):
    """Runs the editor driver on `work` with `commands` (its command after
    `wrap`, in `env` when given); checks, in `test`, that it ended well and
    answered each command; returns the answers."""
    env = dict(os.environ if env is None else env, QT_QPA_PLATFORM="offscreen")
    run = subprocess.run(list(wrap) + [DRIVER, "-C", work], input="\n".join(commands + ["quit"]) + "\n",
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True, env=env,
                         timeout=120)
    test.assertEqual(run.returncode, 0, run.stderr)
    answers = run.stdout.splitlines()
    test.assertEqual(len(answers), len(commands) + 1, run.stdout)
    return answers[:-1]
