#!/usr/bin/env bash
# Installs the build tree into a temporary prefix, moves the tree, registers the
# installed module there and builds and runs the tiny host against it, in one of two
# ways: find_package(ondrel) or pkg-config. Given a Python interpreter (the module was
# built), it also imports the installed ondrel package from the moved tree and makes a
# server, which must load the installed component. Exit 0 on success, 77 when the way's
# tool is missing, 1 on any failure. Every program runs under a time limit.
# Usage: install_test.sh find_package|pkg_config BUILD_DIR HOST_SOURCE CMAKE GENERATOR CXX SANITIZE [PYTHON SITE_DIR]
set -euo pipefail

way=$1 build=$2 host_source=$3 cmake=$4 generator=$5 cxx=$6 sanitize=${7:-OFF} python=${8:-} site_dir=${9:-}
limit="timeout --kill-after=5"

fail() {
  echo "install test ($way): $*" >&2
  exit 1
}

if [ "$way" = pkg_config ] && ! command -v pkg-config >/dev/null; then
  echo "pkg-config is not installed: skipped"
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/ondrel-install-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Install, then move the tree: nothing in it may name the place it was installed to.
$limit 120 "$cmake" --install "$build" --prefix "$work/staged" >"$work/install.log" ||
  { cat "$work/install.log"; fail "cmake --install failed"; }
mv "$work/staged" "$work/prefix"
prefix=$work/prefix
programs=(bin/ondrel-regsvr)
[ -e "$build/bin/ondrel-ftpd" ] && programs+=(bin/ondrel-ftpd)
for file in lib/libondrel.so lib/libondrel-runtime.so "${programs[@]}" \
  include/ondrel/com.h include/ondrel/ondrel.h include/ondrel/msgloop.h include/ondrel/registry.h include/ondrel/ondrel_events.def include/ondrel/server.hpp \
  lib/pkgconfig/ondrel.pc lib/cmake/ondrel/ondrelConfig.cmake \
  lib/cmake/ondrel/ondrelConfigVersion.cmake; do
  [ -e "$prefix/$file" ] || fail "$file was not installed"
done
if grep -rl "$work/staged" "$prefix/lib/cmake" "$prefix/lib/pkgconfig"; then
  fail "the package files above name the install location"
fi

module=$prefix/lib/libondrel.so
version=$($limit 30 "$prefix/bin/ondrel-regsvr" --version "$module") || fail "no module version"
[ "$version" = "1.00.027" ] || fail "module version '$version'"
export XDG_DATA_HOME=$work/data
$limit 30 "$prefix/bin/ondrel-regsvr" -s "$module" || fail "registering $module failed"

# The host's sources leave the source tree.
cp -r "$host_source" "$work/source"
flags=()
if [ "$sanitize" = ON ]; then
  flags=(-fsanitize=address,undefined -fno-omit-frame-pointer)
fi

case $way in
  find_package)
    $limit 120 "$cmake" -S "$work/source" -B "$work/host" -G "$generator" \
      -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_CXX_FLAGS="${flags[*]}" -DCMAKE_EXE_LINKER_FLAGS="${flags[*]}" \
      >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "configuring the host failed"; }
    $limit 120 "$cmake" --build "$work/host" >"$work/build.log" 2>&1 ||
      { cat "$work/build.log"; fail "building the host failed"; }
    ;;
  pkg_config)
    export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
    pc_module=$(pkg-config --variable=module ondrel)
    [ "$(realpath "$pc_module")" = "$(realpath "$module")" ] || fail "pkg-config names $pc_module"
    read -r -a cflags <<<"$(pkg-config --cflags ondrel)"
    read -r -a libs <<<"$(pkg-config --libs ondrel)"
    mkdir "$work/host"
    $limit 120 "$cxx" -std=c++17 -Wall -Wextra -Werror "${flags[@]}" "${cflags[@]}" \
      "$work/source/tiny_host.cpp" -o "$work/host/tiny_host" "${libs[@]}" -ldl \
      -Wl,-rpath,"$(pkg-config --variable=libdir ondrel)" || fail "building the host failed"
    ;;
  *) fail "unknown way" ;;
esac

mkdir "$work/root"
output=$($limit 60 "$work/host/tiny_host" "$work/root" 2>&1) || { echo "$output"; fail "the host failed"; }
echo "$output"
loaded=$(sed -n 's/^module: //p' <<<"$output")
[ -n "$loaded" ] && [ "$(realpath "$loaded")" = "$(realpath "$module")" ] ||
  fail "the server came from '$loaded', not the installed module"
grep -q '^greeting: 220 ' <<<"$output" || fail "no 220 greeting"
if [ -n "$python" ]; then
  site=$prefix/$site_dir
  [ -e "$site/ondrel/__init__.py" ] || fail "the Python package was not installed in $site_dir"
  python_env=(env -u PYTHONPATH "PYTHONPATH=$site" PYTHONDONTWRITEBYTECODE=1)
  if [ "$sanitize" = ON ]; then
    # The uninstrumented interpreter needs the sanitizer runtimes first; it leaks by design.
    python_env+=("LD_PRELOAD=$("$cxx" -print-file-name=libasan.so):$("$cxx" -print-file-name=libubsan.so)"
      ASAN_OPTIONS=detect_leaks=0)
  fi
  # Run from elsewhere, so that nothing of the build or source tree is found by accident.
  loaded=$(cd "$work" && $limit 60 "${python_env[@]}" "$python" -c '
import ondrel
server = ondrel.Server()
print("package: " + ondrel.__file__)
for line in open("/proc/self/maps"):
    if line.rstrip().endswith("/libondrel.so"):
        print("module: " + line.split()[-1])
        break
') || fail "importing the installed Python package failed"
  echo "$loaded"
  package=$(sed -n 's/^package: //p' <<<"$loaded")
  [ "$(realpath "$package")" = "$(realpath "$site/ondrel/__init__.py")" ] ||
    fail "the Python package came from '$package'"
  component=$(sed -n 's/^module: //p' <<<"$loaded")
  [ -n "$component" ] && [ "$(realpath "$component")" = "$(realpath "$module")" ] ||
    fail "the Python server came from '$component', not the installed module"
fi
echo "install test ($way): passed"
