#!/usr/bin/env bash
# Installs what the builds and tests need on Debian 12, only what is missing. Safe to run
# again. Needs root (or sudo) only when something has to be installed.
set -euo pipefail

packages=(
    cmake make g++ pkg-config
    googletest
    g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686
    wine wine32:i386
    xvfb xauth
    libsndfile1-dev libcairo2-dev
    libcli11-dev              # the renderer's command line
    libsoxr-dev               # the renderer's resampling for Opus
    libebur128-dev            # the renderer's loudness and true peak
    hydrogen-drumkits         # real drums for the true-peak ceiling's tests
    libbenchmark-dev libmpfr-dev
    clang libclang-rt-14-dev
    clang-format-14 clang-tidy-14   # clang-tidy-14 brings run-clang-tidy-14 and its python3
    lv2-dev liblilv-dev lilv-utils sordi
    libx11-dev libsuil-dev    # the plug-ins' X11 UI, and the test host that loads it
    jackd2 jalv               # a real host and JACK, whose example tools give jack_iodelay
    help2man                  # the manual page, from quenvar --help
    hydrogen-drumkits         # real drum samples (FLAC) for the renderer's --key test
    debhelper dpkg-dev fakeroot lintian   # make deb, and its test
    man-db bash-completion    # the package test opens the page and runs the completion
)

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}" >&2
sudo=()
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "setup: run as root to install: ${missing[*]}" >&2; exit 1; }
    sudo=(sudo)
fi
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo[@]}" dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
