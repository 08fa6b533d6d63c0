#!/usr/bin/env bash
# Installs numpy and matplotlib for Debian's python3 (/usr/bin/python3), which tools/ uses.
set -euo pipefail
exec "$(dirname "$0")/apt-install.sh" python3 python3-numpy python3-matplotlib
