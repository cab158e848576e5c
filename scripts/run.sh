#!/usr/bin/env bash
# Starts the system: installs and builds when needed, then launches every
# node in the system namespace against the simulated vehicle (default) or a
# real autopilot bridge. roslaunch starts a ROS master when none runs.
#
#   scripts/run.sh                  simulated PX4 vehicle (a demo: never on a drone)
#   scripts/run.sh --flavour apm    simulated ArduPilot vehicle (or dji)
#   scripts/run.sh --bridge         on a drone: no simulator; the real bridge /
#                                   DJI node must run in the same namespace
#   scripts/run.sh --vision         also framegrab, blobseer and chaser; with
#                                   the simulated vehicle, its simulated camera
#   scripts/run.sh --tags           also tagwatch, reading two simulated tag
#                                   cameras
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

simulated_vehicle=true
flavour=px4
vision=false
tags=false
while [ $# -gt 0 ]; do
  case "$1" in
    --bridge) simulated_vehicle=false ;;
    --flavour) flavour="${2:?--flavour needs px4, apm or dji}"; shift ;;
    --vision) vision=true ;;
    --tags) tags=true ;;
    -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
  shift
done
case "$flavour" in px4|apm|dji) ;; *) echo "unknown flavour: $flavour" >&2; exit 2 ;; esac

"$WORKSPACE/scripts/setup.sh"
source_workspace

namespace=$(head -n 1 "$WORKSPACE/src/core_api/core_api/param_files/global_namespace.yaml" | tr -d '[:space:]')
# ROS 1 has no authentication: stay on loopback unless told otherwise.
export ROS_IP="${ROS_IP:-127.0.0.1}"
export ROS_MASTER_URI="${ROS_MASTER_URI:-http://127.0.0.1:11311}"

# Output line by line and each line whole, also into a file or a pipe: the
# launch file sets that up for the nodes (which inherit this output), and
# roslaunch itself is Python, which buffers its output the same way unless
# told not to. Colour codes only when the output is a terminal.
export PYTHONUNBUFFERED=1
colour=false
if [ -t 1 ]; then colour=true; fi

simulated_camera=false
if [ "$vision" = true ] && [ "$simulated_vehicle" = true ]; then simulated_camera=true; fi

exec roslaunch core_api_nodes zarl_system.launch namespace:="$namespace" \
  simulated_vehicle:="$simulated_vehicle" flavour:="$flavour" \
  vision:="$vision" simulated_camera:="$simulated_camera" \
  simulated_tag_camera:="$tags" colour:="$colour"
