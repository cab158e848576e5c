#!/usr/bin/env bash
# Latency benchmark: starts the whole system on the simulated PX4 vehicle with
# its own ROS master on a free loopback port, measures the service paths
# against the direct bridge calls and an ideal forwarder in the same run, and
# prints the report (also kept in build/benchmark/latency_benchmark.md). On
# its way it says how long the run takes, each step as it begins and what is
# left.
#
#   scripts/benchmark.sh [--samples N] [--arm-samples N] [--cpu-seconds S]
#
# --samples: per way of the position_set, param_get and waypoint_get rows
# (300); --arm-samples: of the arm row, whose samples each wait for two of the
# vehicle's 1 Hz state reports (60); --cpu-seconds: per CPU row (10).
# The machine's load shows in the figures: compare the ratios, not the times.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

samples=300
arm_samples=60
cpu_seconds=10
while [ $# -gt 0 ]; do
  case "$1" in
    --samples) samples="${2:?--samples needs a number}"; shift ;;
    --arm-samples) arm_samples="${2:?--arm-samples needs a number}"; shift ;;
    --cpu-seconds) cpu_seconds="${2:?--cpu-seconds needs a number}"; shift ;;
    -h|--help) sed -n '2,14p' "$0"; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
  shift
done

"$WORKSPACE/scripts/setup.sh"
source_workspace

out="$WORKSPACE/build/benchmark"
mkdir -p "$out"
rm -f "$out/latency_benchmark.md"
export ROS_LOG_DIR="$out/logs"
namespace=$(head -n 1 "$WORKSPACE/src/core_api/core_api/param_files/global_namespace.yaml" | tr -d '[:space:]')
port=$("$PYTHON" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
export ROS_IP=127.0.0.1
export ROS_MASTER_URI="http://127.0.0.1:$port"

# Everything goes to the log; the benchmark's own lines (its estimate and
# progress) are shown as they come. roslaunch's lines come unbuffered, in
# order with the nodes'. The filters ignore Ctrl-C: it is roslaunch's to stop
# the run, and they end when its output does.
export PYTHONUNBUFFERED=1
echo "Running the system and the benchmark (master on port $port; node output in $out/roslaunch.log) ..."
roslaunch -p "$port" core_api_nodes latency_benchmark.launch namespace:="$namespace" samples:="$samples" \
  arm_samples:="$arm_samples" cpu_seconds:="$cpu_seconds" report:="$out/latency_benchmark.md" 2>&1 |
  (trap '' INT; tee "$out/roslaunch.log" | grep --line-buffered '^latency_benchmark: ') || true

if [ ! -s "$out/latency_benchmark.md" ]; then
  echo "The benchmark did not finish; see $out/roslaunch.log" >&2
  exit 1
fi
cat "$out/latency_benchmark.md"
