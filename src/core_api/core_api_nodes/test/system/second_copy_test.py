#!/usr/bin/env python3
"""A second copy of a node, started under the same name, takes the name over
(ROS's rule) for every node of the system: the older copy ends cleanly and
registers nothing more with the master once the newer one has registered, and
the newer keeps running and serving.

The master shuts down whichever copy held a name whenever a registration for
that name comes from another copy, so an older copy that registers anything
on its way out (a topic, a service, a parameter subscription) takes the name
back and the master ends the newer one too. Each program is started twice by
argument vector against a real master, through a relay that records every
registration in the order the master receives it."""

import collections
import os
import signal
import socketserver
import subprocess
import tempfile
import threading
import time
import unittest
import xmlrpc.client
import xmlrpc.server

import rosgraph
import roslib.packages
import rosservice
import rostest

PKG = "core_api_nodes"
NAMESPACE = "/zarl"
START_TIMEOUT_S = 60.0  # a copy up and serving; generous for a loaded machine
STOP_TIMEOUT_S = 30.0  # a copy gone after its shutdown request or a SIGINT
POLL_PERIOD_S = 0.05

# What each node registers last while it starts: a copy that has registered
# it is fully up (an older copy still starting when a newer one registers
# takes the name back with its next registration, whatever it does: the
# master's rule). Names are relative to the namespace.
SERVICE, PUBLISHER, SUBSCRIBER = "service", "publisher", "subscriber"
Node = collections.namedtuple("Node", "name package program last_kind last_name wrapper")
Node.__new__.__defaults__ = ((),)  # wrapper: (package, program) the node runs under
NODES = [
    Node("helmsman", "core_api_nodes", "helmsman", SERVICE, "navigation/access_request"),
    Node("goalrunner", "navigation_util", "goalrunner", SUBSCRIBER, "goalrunner_vel/cancel"),
    Node("knobkeeper", "core_api_nodes", "knobkeeper", SUBSCRIBER, "mavros/state"),
    Node("rigwright", "core_api_nodes", "rigwright", PUBLISHER, "zarl/state"),
    Node("cargohand", "core_api_nodes", "cargohand", SUBSCRIBER, "mavros/state"),
    # Once the simulated DJI vehicle has told it the firmware version.
    Node("telemix", "telemix", "telemix", SUBSCRIBER, "dji_sdk/waypoint_achieved"),
    Node("framegrab", "vision_apps", "framegrab", PUBLISHER, "zarlcam/image_capture"),
    Node("blobseer", "vision_apps", "blobseer", PUBLISHER, "object/centroid"),
    Node("chaser", "object_follower", "chaser", SUBSCRIBER, "parameter_updated"),
    # Reading two simulated tag cameras, as the system launch starts it.
    Node("tagwatch", "jevois", "tagwatch", SERVICE, "jevois/write_2", ("tagcam_sim", "tagcam_sim")),
    Node("rangecast", "obstacle_detection", "rangecast", PUBLISHER, "sonar_sensor_sub"),
    # The simulated vehicle (PX4 by default): its services go up in name order.
    Node("vehicle_sim", "vehicle_sim", "vehicle_sim_node", SERVICE, "mavros/set_mode"),
]

# The master calls that register a caller for a name, with the positions of
# the registered name and of the caller's API among their arguments.
REGISTRATION_ARGUMENTS = {
    "registerService": (1, 3),
    "registerPublisher": (1, 3),
    "registerSubscriber": (1, 3),
    "subscribeParam": (2, 1),
}


Registration = collections.namedtuple("Registration", "caller_id caller_api method key")


class _ThreadingXmlRpcServer(socketserver.ThreadingMixIn, xmlrpc.server.SimpleXMLRPCServer):
    daemon_threads = True


class RecordingMasterRelay:
    """Stands between the node programs and the real master: passes every call
    on unchanged and records each registration (caller id, caller API) as it
    arrives, before the master sees it, so the record keeps the order in which
    the master acts on them."""

    def __init__(self, master_uri):
        self._master_uri = master_uri
        self._lock = threading.Lock()
        self._registrations = []  # guarded by _lock: Registration
        self._server = _ThreadingXmlRpcServer(("127.0.0.1", 0), logRequests=False, allow_none=True)
        self._server.register_instance(self)
        self.uri = "http://127.0.0.1:%d/" % self._server.server_address[1]
        threading.Thread(target=self._server.serve_forever, daemon=True).start()

    def _dispatch(self, method, params):
        arguments = REGISTRATION_ARGUMENTS.get(method)
        if arguments and len(params) > max(arguments):
            key, api = (params[i] for i in arguments)
            with self._lock:
                self._registrations.append(Registration(params[0], api, method, key))
        return getattr(xmlrpc.client.ServerProxy(self._master_uri, allow_none=True), method)(*params)

    def registrations(self, caller_id):
        """The registrations for `caller_id`, in arrival order."""
        with self._lock:
            return [entry for entry in self._registrations if entry.caller_id == caller_id]

    def close(self):
        self._server.shutdown()
        self._server.server_close()


def wait_until(condition, timeout_s, what):
    deadline = time.monotonic() + timeout_s
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("timed out after %.0f s waiting for %s" % (timeout_s, what))
        time.sleep(POLL_PERIOD_S)


def parent_pid(pid):
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return int(stat.read().rsplit(")", 1)[1].split()[1])
    except (OSError, ValueError, IndexError):
        return None


class Copy:
    """One running copy of a node program, its output kept in a file."""

    def __init__(self, node, master_uri, folder, number):
        argv = [self._program(node.package, node.program), "__name:=" + node.name, "__ns:=" + NAMESPACE]
        if node.wrapper:
            argv = [self._program(*node.wrapper), "--"] + argv
        environment = dict(os.environ, ROS_MASTER_URI=master_uri)
        environment.pop("ROS_NAMESPACE", None)
        self.log_path = os.path.join(folder, "%s.%d.log" % (node.name, number))
        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen(argv, env=environment, stdout=log, stderr=subprocess.STDOUT,
                                            stdin=subprocess.DEVNULL, start_new_session=True)

    @staticmethod
    def _program(package, program):
        found = roslib.packages.find_node(package, program)
        if not found:
            raise AssertionError("no program %s in package %s" % (program, package))
        return found[0]

    def owns(self, pid):
        """True when `pid` is this copy's process or its direct child (a node
        started by a wrapper)."""
        return pid is not None and self.process.pid in (pid, parent_pid(pid))

    def running(self):
        return self.process.poll() is None

    def output(self):
        with open(self.log_path, errors="replace") as log:
            return log.read()

    def stop(self):
        if self.running():
            self.process.send_signal(signal.SIGINT)
        try:
            self.process.wait(STOP_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()


class Graph:
    """What the real master says about a node."""

    def __init__(self):
        self._master = rosgraph.Master("/second_copy_test")

    def node_api(self, name):
        try:
            return self._master.lookupNode(name)
        except (rosgraph.MasterError, OSError):
            return None

    @staticmethod
    def pid_at(api):
        try:
            return xmlrpc.client.ServerProxy(api).getPid("/second_copy_test")[2]
        except (OSError, xmlrpc.client.Error):
            return None

    def registers(self, name, kind, what):
        publishers, subscribers, services = self._master.getSystemState()
        registered = {PUBLISHER: publishers, SUBSCRIBER: subscribers, SERVICE: services}[kind]
        return any(entry == what and name in callers for entry, callers in registered)

    def serving(self, node, copy):
        """The copy holds the node's name, answers on its API and has
        registered all it registers at start."""
        name = NAMESPACE + "/" + node.name
        api = self.node_api(name)
        return (api is not None and copy.owns(self.pid_at(api))
                and self.registers(name, node.last_kind, NAMESPACE + "/" + node.last_name))


class SecondCopyTest(unittest.TestCase):

    def setUp(self):
        self.relay = RecordingMasterRelay(rosgraph.get_master_uri())
        self.graph = Graph()
        self.folder = tempfile.TemporaryDirectory(prefix="second_copy_")
        self.copies = []

    def tearDown(self):
        for copy in self.copies:
            copy.stop()
        self.relay.close()
        self.folder.cleanup()

    def start(self, node):
        copy = Copy(node, self.relay.uri, self.folder.name, len(self.copies) + 1)
        self.copies.append(copy)
        return copy

    def describe(self, copies):
        return "\n".join("--- copy %d output:\n%s" % (i + 1, copy.output()) for i, copy in enumerate(copies))

    def late_registrations(self, name, older_api):
        """The registrations the older copy made after another copy's first."""
        registrations = self.relay.registrations(name)
        takeover = next((i for i, entry in enumerate(registrations) if entry.caller_api != older_api),
                        len(registrations))
        return [(entry.method, entry.key) for entry in registrations[takeover:]
                if entry.caller_api == older_api]

    def check_second_copy_takes_over(self, node):
        name = NAMESPACE + "/" + node.name
        older = self.start(node)
        wait_until(lambda: self.graph.serving(node, older), START_TIMEOUT_S, "the first %s to serve" % node.name)
        older_api = self.graph.node_api(name)

        newer = self.start(node)
        wait_until(lambda: not older.running(), STOP_TIMEOUT_S, "the first %s to give way" % node.name)
        wait_until(lambda: not newer.running() or self.graph.serving(node, newer), START_TIMEOUT_S,
                   "the second %s to serve" % node.name)
        output = self.describe([older, newer])

        self.assertEqual(older.process.returncode, 0, "the first %s did not end cleanly\n%s" % (node.name, output))
        self.assertEqual(self.late_registrations(name, older_api), [],
                         "the first %s registered with the master after the second had taken its name\n%s"
                         % (node.name, output))
        self.assertTrue(newer.running() and self.graph.serving(node, newer),
                        "the second %s does not serve\n%s" % (node.name, output))
        if node.last_kind == SERVICE:
            # The service answers a connection, not only a registration.
            self.assertTrue(rosservice.get_service_type(NAMESPACE + "/" + node.last_name))


def _case(node):
    return lambda self: self.check_second_copy_takes_over(node)


for _node in NODES:
    setattr(SecondCopyTest, "test_second_copy_of_%s_takes_over" % _node.name, _case(_node))


if __name__ == "__main__":
    rostest.rosrun(PKG, "second_copy", SecondCopyTest)
