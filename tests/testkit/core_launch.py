"""Starting the test build of the core (kilnar_core_test) in tests: every
core gets a single-instance key of its own (unless a test shares one on
purpose) and listens on a free port that it reports on standard output, so
test suites run beside each other and beside a station's core."""

import itertools
import os
import re
import time
import uuid

PORT_LINE = re.compile(r"test link port=(\d+)")

_keys = itertools.count()


def new_instance_key():
    """A single-instance key that no other core on the machine uses."""
    return "kilnar_test_%d_%d_%s" % (os.getpid(), next(_keys), uuid.uuid4().hex[:8])


def core_environment(base=None, instance_key=None, port=0):
    """The environment for a core: `base` (default: this process's) without
    any scripted boards, with a private instance key and the given front-end
    port (0: any free port). Unless `base` names emulated USB boards, the
    core gets none: a test core never watches the machine's USB devices, so
    a board in boot mode on a station PC that runs the suite is not burned."""
    env = dict(os.environ if base is None else base)
    env.pop("KILNAR_TEST_BOARDS", None)
    if base is None:
        env.pop("KILNAR_EMULATED_USB_BOARDS", None)
    env.setdefault("KILNAR_EMULATED_USB_BOARDS", "")
    env["KILNAR_TEST_INSTANCE_KEY"] = instance_key or new_instance_key()
    env["KILNAR_TEST_PORT"] = str(port)
    env.setdefault("QT_QPA_PLATFORM", "offscreen")
    return env


def port_in(text):
    """The front-end port a core reported in its standard output, or None."""
    m = PORT_LINE.search(text)
    return int(m.group(1)) if m else None


def wait_for_port_file(path, alive, timeout=30.0):
    """Waits until the standard output written to `path` reports the port;
    None when the core ended (`alive()` false) or the time ran out."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                port = port_in(f.read())
        except FileNotFoundError:
            port = None
        if port is not None:
            return port
        if not alive():
            return None
        time.sleep(0.02)
    return None
