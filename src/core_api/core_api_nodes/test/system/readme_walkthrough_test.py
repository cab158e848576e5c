#!/usr/bin/env python3
"""The README's walkthrough "Fly the simulated vehicle by hand", run against
the launched system exactly as written there: one command after the other,
each in its own process as the user's shell starts it, and every service
answer checked for success. A command the README gets wrong (a misspelt field,
a missing argument) fails here, so the walkthrough cannot go stale."""

import re
import shlex
import subprocess
import unittest

import rospy
import rostest
import yaml

PKG = "core_api_nodes"
SECTION = "## Fly the simulated vehicle by hand"
# The steps a newcomer flies through, by the service each one calls.
FLIGHT_STEPS = ["/zarl/navigation/" + name for name in (
    "access_request", "arm", "take_off", "position_set", "velocity_set", "position_hold", "waypoint_set",
    "waypoint_get", "geofence_set", "rtl", "land")] + ["/zarl/param/" + name for name in (
        "param_get", "param_set", "param_save")]
STARTUP_TIMEOUT_S = 120.0
COMMAND_TIMEOUT_S = 120.0  # a take-off or a landing waits for the vehicle


def walkthrough_lines(readme_text):
    """The lines of the first sh block after the walkthrough's heading."""
    _, heading, rest = readme_text.partition("\n" + SECTION + "\n")
    if not heading:
        raise AssertionError("the README has no section '%s'" % SECTION)
    block = re.search(r"^```sh\n(.*?)^```$", rest, re.S | re.M)
    if not block:
        raise AssertionError("the section '%s' has no sh block" % SECTION)
    return block.group(1).splitlines()


def walkthrough_commands(lines):
    """(text, argv) of every command of the block, split as a shell splits
    it; comment and blank lines are left out, a line ending in a backslash
    goes on on the next one."""
    commands = []
    pending = ""
    for line in lines:
        if not pending and (not line.strip() or line.lstrip().startswith("#")):
            continue
        if line.endswith("\\"):
            pending += line[:-1]
            continue
        text = pending + line
        pending = ""
        commands.append((text.strip(), shlex.split(text, comments=True)))
    return commands


def called_service(argv):
    """The service a `rosservice call` command calls, else None."""
    if len(argv) >= 3 and argv[:2] == ["rosservice", "call"]:
        return argv[2]
    return None


def read_walkthrough():
    with open(rospy.get_param("~readme")) as readme:
        return walkthrough_commands(walkthrough_lines(readme.read()))


def wait_for_system(commands):
    """As the user waits for scripts/run.sh: every service the walkthrough
    calls is up, goalrunner runs, and the vehicle state flows (helmsman needs
    it to switch the vehicle into the API mode)."""
    for _, argv in commands:
        service = called_service(argv)
        if service:
            rospy.wait_for_service(service, timeout=STARTUP_TIMEOUT_S)
    rospy.wait_for_message("/zarl/goalrunner_pos/status", rospy.AnyMsg, timeout=STARTUP_TIMEOUT_S)
    for _ in range(2):
        rospy.wait_for_message("/zarl/zarl/state", rospy.AnyMsg, timeout=STARTUP_TIMEOUT_S)


class ReadmeWalkthrough(unittest.TestCase):

    def test_the_walkthrough_flies_every_step(self):
        services = [called_service(argv) for _, argv in read_walkthrough()]
        for step in FLIGHT_STEPS:
            self.assertIn(step, services, "the walkthrough lost its step " + step)

    def test_every_command_answers_success(self):
        commands = read_walkthrough()
        wait_for_system(commands)
        for text, argv in commands:
            if argv == ["source", "devel/setup.bash"]:
                continue  # the test runs in that environment already
            self.assertIn(argv[0], ("rosservice", "rostopic"), "not a ROS command line: " + text)
            try:
                run = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     universal_newlines=True, timeout=COMMAND_TIMEOUT_S)
            except subprocess.TimeoutExpired:
                self.fail("no answer within %.0f s: %s" % (COMMAND_TIMEOUT_S, text))
            output = "\n$ %s\n%s%s" % (text, run.stdout, run.stderr)
            self.assertEqual(0, run.returncode, output)
            if called_service(argv):
                answer = yaml.safe_load(run.stdout)
                self.assertIsInstance(answer, dict, output)
                self.assertIs(True, answer.get("success"), output)


if __name__ == "__main__":
    rospy.init_node("readme_walkthrough_test")
    rostest.rosrun(PKG, "readme_walkthrough", ReadmeWalkthrough)
