"""A test case that runs the core's test build in front-end mode on
emulated USB boards, each core in a work directory under the case's own
temporary folder, with the front-end test client connected to it.

Environment: KILNAR_CORE (the test build of the core) and KILNAR_CLIENT
(the test client), as station_programs reads them.
"""
import importlib.util
import os
import socket
import subprocess
import tempfile
import time
import unittest

import core_launch
from station_programs import CLIENT, CORE


def load_client_module():
    spec = importlib.util.spec_from_file_location("frontend_client", CLIENT)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def wait_until(condition, seconds=60.0):
    """True once `condition()` holds; False when it did not within `seconds`."""
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.02)
    return True


class CoreCase(unittest.TestCase):
    """self.root is the case's folder; every core started is killed at the
    end of the case if it still runs. A subclass that holds things of its
    own lets go of them in its tearDown before this one's."""

    prefix = "kilnar_core_"

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix=self.prefix)
        self.root = self.tmp.name
        self.cores = []

    def tearDown(self):
        for core in self.cores:
            if core.poll() is None:
                core.kill()
                core.wait()
        self.tmp.cleanup()

    def start_core(self, work, name, boards, env=None, preexec=None):
        """The core in front-end mode in `work` with the emulated `boards`
        (the emulator's text), its outputs in <name>.out and <name>.err, and
        a connected client; answers (core, client)."""
        env = core_launch.core_environment(env)
        env["KILNAR_EMULATED_USB_BOARDS"] = boards
        env["KILNAR_EMULATED_USB_RECORD"] = os.path.join(self.root, name + "-records")
        out_path = os.path.join(self.root, name + ".out")
        with open(out_path, "wb") as out, open(os.path.join(self.root, name + ".err"), "wb") as err:
            core = subprocess.Popen([CORE, "frontend"], cwd=work, env=env, stdout=out, stderr=err,
                                    preexec_fn=preexec)
        self.cores.append(core)
        port = core_launch.wait_for_port_file(out_path, lambda: core.poll() is None)
        self.assertIsNotNone(port, self.stderr(name))
        client = load_client_module().Client(socket.create_connection(("127.0.0.1", port), timeout=30), 120,
                                             open(os.path.join(self.root, name + ".client"), "w", encoding="utf-8"))
        self.addCleanup(client.out.close)
        self.addCleanup(client.sock.close)
        return core, client

    def stderr(self, name):
        with open(os.path.join(self.root, name + ".err"), encoding="utf-8", errors="replace") as f:
            return f.read()

    def ended(self, core, name, seconds=120):
        """The core's exit code (negative: the signal that ended it)."""
        try:
            return core.wait(seconds)
        except subprocess.TimeoutExpired:
            self.fail("the core did not end: " + self.stderr(name)[-3000:])
