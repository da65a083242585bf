#!/usr/bin/env bash
# Setup, build, then the main job.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/build.sh" release
node "$root/examples/demo.js"
