#!/usr/bin/env bash
# Builds everything and runs every test: the unit and widget tests, then the tests that drive
# the built program under Xvfb. Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset dev >/dev/null
cmake --build --preset dev
ctest --preset dev
