#!/usr/bin/env bash
# Installs the Debian packages the project needs, skipping those already present.
# Usage: scripts/setup.sh [build|test|run|bench|packages|cluster]...   (default: everything)
set -euo pipefail

build_packages=(g++ cmake make pkg-config qt6-base-dev qt6-qpa-plugins libasio-dev node-llhttp
  libcpp-httplib-dev qt6-translations-l10n git libmicrohttpd-dev libgnutls28-dev librsvg2-bin
  libsystemd-dev libssl-dev)
test_packages=(libgtest-dev libgmock-dev googletest libbenchmark-dev fonts-wqy-microhei clang-format
  g++-mingw-w64-x86-64 wine64 python3 xvfb xauth xclip openbox wmctrl xdotool imagemagick clang
  libclang-rt-14-dev locales openssl curl)
run_packages=(xvfb xauth openbox xdotool imagemagick fonts-wqy-microhei xclip openssl)
# scripts/bench.sh: the libcurl peer and the emulated WAN link; perf and strace for the profiles
# and system call counts of one client's upload (UploadComparison upload).
bench_packages=(libbenchmark-dev libcurl4-openssl-dev iproute2 vde-switch vde-wirefilter linux-perf
  strace openssl)
# scripts/package.sh and its checks: CPack's shlibdeps (dpkg-dev, file), the checkers, the zip,
# and the fresh Debian 12 tree of the install test (mmdebstrap, unshare from util-linux, and
# systemd-nspawn to boot it).
packages_packages=(dpkg-dev file gzip zip unzip lintian man-db desktop-file-utils appstream systemd
  systemd-container mmdebstrap util-linux iproute2 binutils)
# scripts/cluster.sh and its test: the replicated store, the two balancers and the address they
# share, hosts and partitions.
cluster_packages=(glusterfs-server haproxy keepalived iproute2 nftables attr)

wanted=()
if [ $# -eq 0 ]; then set -- build test run bench packages cluster; fi
for group in "$@"; do
  case "$group" in
    build) wanted+=("${build_packages[@]}") ;;
    test) wanted+=("${build_packages[@]}" "${test_packages[@]}") ;;
    run) wanted+=("${build_packages[@]}" "${run_packages[@]}") ;;
    bench) wanted+=("${build_packages[@]}" "${bench_packages[@]}") ;;
    packages) wanted+=("${build_packages[@]}" "${packages_packages[@]}") ;;
    cluster) wanted+=("${cluster_packages[@]}") ;;
    *) echo "setup.sh: unknown group '$group' (build, test, run, bench, packages, cluster)" >&2
      exit 2 ;;
  esac
done

missing=()
for package in $(printf '%s\n' "${wanted[@]}" | sort -u); do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
echo "setup.sh: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# Another package manager at work (apt's daily update, unattended upgrades, a desktop's updater)
# holds the lists' lock or dpkg's: both steps wait for it, up to 5 minutes each, rather than
# failing at once. apt-get install waits by itself (DPkg::Lock::Timeout); apt-get update does not
# wait for the lists' lock, so it is tried again while its one complaint is that lock.
deadline=$((SECONDS + 300))
until update_log=$("${sudo[@]}" env LC_ALL=C apt-get update -q 2>&1); do
  if ! grep -q '^E: Could not get lock' <<<"$update_log" || [ $SECONDS -ge $deadline ]; then
    echo "$update_log" >&2
    exit 1
  fi
  echo "setup.sh: another package manager holds apt's lists; waiting"
  sleep 5
done
echo "$update_log"
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=300 install -y -q --no-install-recommends \
  "${missing[@]}" </dev/null
# Debian starts glusterd, haproxy and keepalived on install where systemd runs; scripts/cluster.sh
# runs its own in namespaces, and these would only hold the ports and /var/lib/glusterd.
if printf '%s\n' "${missing[@]}" | grep -qx 'glusterfs-server\|haproxy\|keepalived' &&
  [ -d /run/systemd/system ]; then
  "${sudo[@]}" systemctl disable --now glusterd.service haproxy.service keepalived.service \
    2>/dev/null || true
fi
