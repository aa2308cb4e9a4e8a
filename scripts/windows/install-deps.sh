#!/usr/bin/env bash
# Installs what the Windows build and its tests need: the Linux set (the sandbox portal and the
# Linux tools run natively) and the Windows one (see scripts/install-deps.sh). Only missing
# packages are installed.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec ./scripts/install-deps.sh windows
