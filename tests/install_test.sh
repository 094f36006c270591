#!/usr/bin/env bash
# Installs the build tree under a temporary prefix and uses the install as
# a newcomer would, with no module or library path set:
#  - the installed server finds the installed module and libraries relative
#    to itself, serves, and ends by its exit limit;
#  - the installed tool records the simulated sensor, and the installed
#    server serves the recording until it ends;
#  - the development package builds the own-analyzer example with
#    pkg-config and with CMake, and the example takes over from the
#    installed server and hands back;
#  - the installed Python module, in a clean environment, takes the library
#    installed beside it and reads the live server; pip installs ./python
#    offline with the distribution's setuptools;
#  - systemd-analyze accepts the unit template, where the tool exists.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR PYTHON VERSION CXX [SANITIZER_RUNTIME]
set -euo pipefail
build="$1"
source_dir="$2"
python="$3"
version="$4"
cxx="$5"
sanitizer="${6:-}"
prefix="$(mktemp -d "${TMPDIR:-/tmp}/corvessa-install.XXXXXX")"
work="$prefix/work"
server_pid=""
cleanup() {
  if [[ -n "$server_pid" ]] && kill -0 "$server_pid" 2>/dev/null; then kill "$server_pid"; fi
  rm -rf "$prefix"
}
trap cleanup EXIT
fail() { echo "install test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
mkdir -p "$work"
cd "$work"
# A sanitizer build's libraries need its runtime in programs not built with it.
cxxflags=()
preload=()
if [[ -n "$sanitizer" ]]; then
  cxxflags=(-fsanitize=address,undefined)
  preload=("LD_PRELOAD=$sanitizer" "ASAN_OPTIONS=detect_leaks=0")
fi

# The installed server alone.
printf '[Timeouts]\nNoClientsExit=300\n' >settings.ini
env -u TELVARO_MODULE_PATH -u LD_LIBRARY_PATH \
  "$prefix/bin/corvessa-server" "synthetic:size=160x120,seed=$$" settings.ini
env -u TELVARO_MODULE_PATH -u LD_LIBRARY_PATH "$prefix/bin/corvessa" record \
  "synthetic:size=160x120,seed=$$,pace=free" session.cvr --frames 30
env -u TELVARO_MODULE_PATH -u LD_LIBRARY_PATH \
  "$prefix/bin/corvessa-server" "file:$work/session.cvr,speed=10" settings.ini
for file in bin/corvessa lib/pkgconfig/corvessa.pc lib/pkgconfig/telvaro.pc \
    lib/cmake/corvessa/corvessaConfig.cmake lib/cmake/telvaro/telvaroConfig.cmake \
    include/corvessa/framework/telvaro.h share/corvessa/corvessa.ini.example \
    share/doc/corvessa/LICENSE "lib/systemd/system/corvessa-server@.service"; do
  test -e "$prefix/$file" || fail "$file is not installed"
done
if [[ -d "$build/man" ]]; then
  test -f "$prefix/share/man/man1/corvessa-server.1" || fail "no manual page"
fi

# The development package: pkg-config and CMake both build the example, and
# <corvessa/corvessa.h> compiles as well as <corvessa.h>.
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
example="$prefix/share/corvessa/examples/own_analyzer.cpp"
# shellcheck disable=SC2046
"$cxx" -std=c++20 "${cxxflags[@]}" "$example" $(pkg-config --cflags --libs corvessa telvaro) \
  -Wl,-rpath,"$prefix/lib" -o own_analyzer
printf '#include <corvessa/corvessa.h>\n#include <corvessa.hpp>\nint main() { return 0; }\n' \
  >includes.cpp
# shellcheck disable=SC2046
"$cxx" -std=c++20 -c includes.cpp $(pkg-config --cflags corvessa) -o includes.o
mkdir cmake-example
cp "$example" cmake-example/
cat >cmake-example/CMakeLists.txt <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(own_analyzer CXX)
find_package(corvessa REQUIRED)
find_package(telvaro REQUIRED)
add_executable(own_analyzer own_analyzer.cpp)
target_link_libraries(own_analyzer PRIVATE corvessa::corvessa telvaro::telvaro)
CMAKE
cmake -S cmake-example -B cmake-example/build -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="${cxxflags[*]}" \
  -DCMAKE_BUILD_RPATH="$prefix/lib" >/dev/null
cmake --build cmake-example/build >/dev/null
test -x cmake-example/build/own_analyzer || fail "CMake did not build the example"

# The installed server with the example taking over, and the installed
# Python module reading it live.
connection="synthetic:size=160x120,seed=$$"
printf '[Timeouts]\nNoClientsExit=60000\n[Log]\nOn=1\nLevel=0\nMask=Corvessa\n' >live.ini
env -u TELVARO_MODULE_PATH -u LD_LIBRARY_PATH TELVARO_LOG_DIR="$work/log" \
  "$prefix/bin/corvessa-server" "$connection" live.ini &
server_pid=$!
python_dir="$(sed -n 's/^CORVESSA_PYTHON_INSTALL_DIR:STRING=//p' "$build/CMakeCache.txt")"
read_live=$'import corvessa, sys\nblock = corvessa.open(sys.argv[1])\n'\
$'frame = block.wait_newer(0, 5.0)\nassert frame is not None and frame.timestamp > 0, frame\n'\
$'print(corvessa._lib._name)\n'
loaded="$(env -i PATH=/usr/bin:/bin PYTHONPATH="$prefix/$python_dir" "${preload[@]}" \
  "$python" -c "$read_live" "$connection")"
[[ "$loaded" == "$prefix/lib/libcorvessa.so.0" ]] || fail "the installed module loaded '$loaded'"
env -u TELVARO_MODULE_PATH -u LD_LIBRARY_PATH ./own_analyzer "$connection" 30 >/dev/null
# The server stands by while the example publishes and takes back once its
# last frame is older than 100 ms.
for _ in $(seq 1 100); do
  grep -q "taking over" log/* && break
  sleep 0.1
done
grep -q "updated by client" log/* || fail "the example did not take over"
grep -q "taking over" log/* || fail "the server did not take back"
kill -TERM "$server_pid"
wait "$server_pid" || fail "the server failed"
server_pid=""

# pip, offline, with the distribution's pip and setuptools (in a virtual
# environment that sees them).
# (pip and setuptools each in a process of its own: setuptools' distutils
# shim refuses to load after pip's.)
if /usr/bin/python3 -m pip --version >/dev/null 2>&1 &&
  /usr/bin/python3 -c 'import setuptools' 2>/dev/null; then
  # A copy, as pip builds in the folder it is given.
  mkdir source
  cp -r "$source_dir/CMakeLists.txt" "$source_dir/python" source/
  /usr/bin/python3 -m venv --without-pip --system-site-packages venv
  venv/bin/python -m pip install --quiet --no-index --no-cache-dir ./source/python \
    2>pip.err || { cat pip.err >&2; fail "pip install failed"; }
  installed="$(venv/bin/python -c \
    'import importlib.metadata as m; print(m.version("corvessa"))')"
  [[ "$installed" == "$version" ]] || fail "pip installed version $installed, not $version"
  CORVESSA_LIBRARY="$prefix/lib/libcorvessa.so.0" env "${preload[@]}" \
    venv/bin/python -c 'import corvessa, sys; corvessa.open(sys.argv[1])' "synthetic:seed=$$,pip=1"
else
  echo "install test: no pip or setuptools for /usr/bin/python3: pip install not tried" >&2
fi

if command -v systemd-analyze >/dev/null; then
  unit="$prefix/lib/systemd/system/corvessa-server@.service"
  report="$(MANPATH="$prefix/share/man" systemd-analyze verify "$unit" 2>&1)" ||
    fail "systemd-analyze: $report"
  [[ -z "$report" ]] || fail "systemd-analyze: $report"
fi
echo "install under $prefix: server, development package, Python and service unit work"
