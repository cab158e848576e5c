#!/usr/bin/env python3
"""The system launch file's output written to a file, as a drone keeps it
(`roslaunch core_api_nodes zarl_system.launch simulated_vehicle:=true > file`):
helmsman's lines reach the file while the system runs, not at its end, and
every node line is whole and free of colour codes. The system runs on this
test's master (a master of its own would need a free port, which another
test could take first)."""

import os
import re
import signal
import subprocess
import tempfile
import time
import unittest

import rostest

PKG = "core_api_nodes"
# helmsman's line once it has read the vehicle's RC set-up, a few seconds in.
HELMSMAN_LINE = "Nav: RC configuration loaded"
START_TIMEOUT_S = 90.0  # generous for a loaded machine; the line comes within seconds
STOP_TIMEOUT_S = 60.0
POLL_PERIOD_S = 0.1
# What a node line (rosconsole's format) starts with; a whole one is nothing
# else from its header on, with no escape code anywhere.
NODE_LINE_HEADER = re.compile(r"\[ ?(DEBUG|INFO|WARN|ERROR|FATAL)\] \[[0-9.]+\]: ")
WHOLE_NODE_LINE = re.compile(NODE_LINE_HEADER.pattern + r"[^\x1b]*")
# What the caller's environment could set to the same effect; the launch file
# has to do it on its own, as under a service manager.
OUTPUT_SETTINGS = ("ROSCONSOLE_STDOUT_LINE_BUFFERED", "NO_COLOR", "PYTHONUNBUFFERED")


class SystemOutputTest(unittest.TestCase):

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="system_output_")
        self.output_path = os.path.join(self.folder.name, "system.log")
        environment = {name: value for name, value in os.environ.items() if name not in OUTPUT_SETTINGS}
        with open(self.output_path, "wb") as output:
            self.launch = subprocess.Popen(
                ["roslaunch", "core_api_nodes", "zarl_system.launch", "simulated_vehicle:=true"],
                env=environment, stdout=output, stderr=output, stdin=subprocess.DEVNULL, start_new_session=True)

    def tearDown(self):
        self.stop_launch()
        self.folder.cleanup()

    def stop_launch(self):
        if self.launch.poll() is None:
            self.launch.send_signal(signal.SIGINT)
        try:
            self.launch.wait(STOP_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            os.killpg(self.launch.pid, signal.SIGKILL)
            self.launch.wait()

    def output(self):
        with open(self.output_path, errors="replace") as output:
            return output.read()

    def test_node_lines_reach_a_file_whole_while_the_system_runs(self):
        deadline = time.monotonic() + START_TIMEOUT_S
        while HELMSMAN_LINE not in self.output():
            if self.launch.poll() is not None:
                self.fail("the system ended early:\n" + self.output())
            if time.monotonic() > deadline:
                self.fail("no helmsman line in the file after %.0f s while the system runs:\n%s"
                          % (START_TIMEOUT_S, self.output()))
            time.sleep(POLL_PERIOD_S)
        self.assertIsNone(self.launch.poll(), "the line came only as the system ended")

        self.stop_launch()
        lines = self.output().splitlines()
        node_lines = [line for line in lines if NODE_LINE_HEADER.search(line)]
        self.assertTrue(any(HELMSMAN_LINE in line for line in node_lines))
        broken = [line for line in node_lines if not WHOLE_NODE_LINE.fullmatch(line)]
        self.assertEqual(broken, [], "node lines cut, glued to others or coloured:\n%s" % "\n".join(broken))


if __name__ == "__main__":
    rostest.rosrun(PKG, "system_output", SystemOutputTest)
