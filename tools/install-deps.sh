#!/usr/bin/env bash
# Installs the Debian packages that a step needs and this machine lacks, with sudo when
# not run as root. Each package is checked with dpkg first, so a machine that has them
# all installs nothing and needs neither sudo nor the network.
# Usage: tools/install-deps.sh serve|test|fuzz ...
#   serve  what building the component and ondrel-ftpd needs
#   test   that, GoogleTest, and the real FTP clients and X11 headers the tests use (a
#          missing one makes its test skip, so they are installed here rather than required)
#   fuzz   clang and its sanitizer and fuzzer runtime
set -euo pipefail

serve_packages=(cmake ninja-build g++ libcrypt-dev libssl-dev)
test_packages=(libgtest-dev libgmock-dev python3 python3-dev python3-pybind11 pybind11-dev python3-pytest curl lftp wget tnftp rclone ncftp pkgconf openssl libx11-dev)
fuzz_packages=(clang-14 libclang-rt-14-dev)

wanted=()
for set in "$@"; do
  case "$set" in
    serve) wanted+=("${serve_packages[@]}") ;;
    test) wanted+=("${serve_packages[@]}" "${test_packages[@]}") ;;
    fuzz) wanted+=("${fuzz_packages[@]}") ;;
    *) echo "install-deps.sh: unknown set '$set' (serve, test or fuzz)" >&2; exit 2 ;;
  esac
done

missing=()
for package in "${wanted[@]}"; do
  dpkg -s "$package" > /dev/null 2>&1 || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo > /dev/null || { echo "install-deps.sh: not root and no sudo; install as root: apt-get install ${missing[*]}" >&2; exit 1; }
  sudo_cmd=(sudo)
fi
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
