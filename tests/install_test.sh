#!/usr/bin/env bash
# Installs the build tree under a temporary prefix and runs the installed
# server there, with no module path set: it must find the installed module
# and libraries relative to itself, serve, and end by its exit limit; then
# the installed tool records the simulated sensor and the installed server
# serves the recording until it ends.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build="$1"
prefix="$(mktemp -d "${TMPDIR:-/tmp}/corvessa-install.XXXXXX")"
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
printf '[Timeouts]\nNoClientsExit=300\n' >"$prefix/settings.ini"
cd "$prefix"
env -u TELVARO_MODULE_PATH -u LD_LIBRARY_PATH \
  "$prefix/bin/corvessa-server" "synthetic:size=160x120,seed=$$" "$prefix/settings.ini"
env -u TELVARO_MODULE_PATH -u LD_LIBRARY_PATH "$prefix/bin/corvessa" record \
  "synthetic:size=160x120,seed=$$,pace=free" "$prefix/session.cvr" --frames 30
env -u TELVARO_MODULE_PATH -u LD_LIBRARY_PATH \
  "$prefix/bin/corvessa-server" "file:$prefix/session.cvr,speed=10" "$prefix/settings.ini"
test -f "$prefix/lib/pkgconfig/corvessa.pc"
test -f "$prefix/lib/cmake/corvessa/corvessaConfig.cmake"
echo "installed server ran from $prefix"
