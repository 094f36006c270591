#!/usr/bin/env bash
# Installs the build tree under a temporary prefix and runs the installed
# server there, with no module path set: it must find the installed module
# and libraries relative to itself, serve, and end by its exit limit.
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
test -x "$prefix/bin/corvessa"
test -f "$prefix/lib/pkgconfig/corvessa.pc"
test -f "$prefix/lib/cmake/corvessa/corvessaConfig.cmake"
echo "installed server ran from $prefix"
