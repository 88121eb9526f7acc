#!/usr/bin/env bash
# The packages' checks (the "packages" step of scripts/test.sh): builds them with
# scripts/package.sh, twice (the same bytes), then checks them as Debian does (lintian,
# desktop-file-validate, appstreamcli), looks for paths of the build machine in them, and
# installs both into a fresh Debian 12 tree made by mmdebstrap, where
# scripts/check-installed-packages.sh checks the installed server, program, desktop entry and
# unit, and then purges them.
# The tree is cached as a tarball under /var/cache/blockupload-packages (outside the checkout),
# with the packages apt downloads for it, so a warm run fetches nothing but changed packages.
# Needs root: the tree is entered with chroot, inside namespaces of its own, and booted with
# systemd-nspawn.
# Usage: scripts/test-packages.sh
set -euo pipefail
cd "$(dirname "$0")/.."
checkout=$PWD

if [ "$(id -u)" -ne 0 ]; then
  echo "test-packages.sh: the install test needs root (chroot and namespaces)" >&2
  exit 1
fi

scripts/package.sh

echo "=== packages: built again, the same bytes"
# The second build reuses the trees but links the programs again (a link time is what would
# differ; the compilers' inputs are the same files), then packs the three archives again.
first=$(cd build/packages && sha256sum -- *)
trees=(build/package)
if [ -d build/windows ]; then trees+=(build/windows); fi
find "${trees[@]}" -type f \( -name blockupload -o -name blockupload-server -o -name blockupload.exe \) \
  -delete
if ! scripts/package.sh >build/packages-again.log 2>&1; then
  tail -n 20 build/packages-again.log
  exit 1
fi
if ! diff <(echo "$first") <(cd build/packages && sha256sum -- *); then
  echo "test-packages.sh: a second build gave other packages (above: < first, > second)" >&2
  exit 1
fi
echo "$first"

program_deb=$(ls build/packages/blockupload_*_amd64.deb)
server_deb=$(ls build/packages/blockupload-server_*_amd64.deb)
version=$(dpkg-deb -f "$program_deb" Version)

work=$(mktemp -d /var/tmp/blockupload-packages.XXXXXX)
cleanup() {
  # Everything mounted in the tree lived in a mount namespace that has ended with its last
  # process, so nothing is mounted here any more; --one-file-system guards against the contrary.
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT

echo "=== packages: lintian"
# No errors and no warnings; informational tags are printed, not fatal.
lintian --fail-on error,warning --display-info "$program_deb" "$server_deb"

echo "=== packages: contents"
mkdir "$work/contents"
dpkg-deb -x "$program_deb" "$work/contents"
dpkg-deb -x "$server_deb" "$work/contents"
desktop-file-validate "$work/contents/usr/share/applications/"*.desktop
appstreamcli validate --no-net --explain "$work/contents/usr/share/metainfo/"*.metainfo.xml
for binary in "$work/contents/usr/bin/"*; do
  if readelf -d "$binary" | grep -E '\((RPATH|RUNPATH)\)'; then
    echo "test-packages.sh: $binary carries a run path" >&2
    exit 1
  fi
done
# Compressed files are looked at as their text.
if { grep -rlF "$checkout" "$work/contents"
  find "$work/contents" -name '*.gz' -exec sh -c 'gzip -dc "$1" | grep -qF "$2" && echo "$1"' sh {} "$checkout" \;
} | grep .; then
  echo "test-packages.sh: the files above hold the path of the checkout, $checkout" >&2
  exit 1
fi

# The Windows zip, where package.sh made one: the exe with a Windows user's README and the
# licence. The README is the short one for Notepad (CRLF line ends), in both languages, with
# nothing of the developers' text (Debian, systemd, the scripts).
for zip in build/packages/blockupload-*-windows-x86_64.zip; do
  [ -e "$zip" ] || continue
  folder=$(basename "$zip" .zip)
  listing=$(unzip -Z1 "$zip")
  for member in blockupload.exe README.txt LICENSE; do
    grep -qxF "$folder/$member" <<<"$listing" || { echo "test-packages.sh: $zip lacks $member" >&2; exit 1; }
  done
  readme=$(unzip -p "$zip" "$folder/README.txt")
  if grep -qv $'\r$' <<<"$readme" || ! grep -q '怎样启动' <<<"$readme" ||
    ! grep -q 'How to start it' <<<"$readme" || grep -qiE 'systemd|debian|scripts/' <<<"$readme"; then
    echo "test-packages.sh: $zip's README.txt is not the Windows user's README" >&2
    exit 1
  fi
done

echo "=== packages: the fresh Debian 12 tree"
cache=/var/cache/blockupload-packages
# What the checks in the tree use beyond apt: a display, the window finder, the unit's checker
# and man (which systemd-analyze verify calls for Documentation=), curl for an upload.
tree_packages=xvfb,xauth,xdotool,x11-utils,curl,systemd,man-db
tarball=$cache/debian12-$(printf '%s' "$tree_packages" | sha256sum | cut -c1-12).tar
mkdir -p "$cache/archives/partial"
# A tree older than a week is made again, so its package lists stay close to the archive's.
if [ -f "$tarball" ] && [ -n "$(find "$tarball" -mtime +7)" ]; then rm -f "$tarball"; fi
if [ ! -f "$tarball" ]; then
  rm -rf "$cache"/debian12-*.tar*
  # The package lists stay in the tarball, so installing needs no apt-get update while they are
  # current.
  rm -rf "$tarball.partial"
  mmdebstrap --variant=apt --format=tar --include="$tree_packages" --skip=cleanup/apt/lists \
    bookworm "$tarball.partial" \
    "deb http://deb.debian.org/debian bookworm main" \
    "deb http://deb.debian.org/debian bookworm-updates main" \
    "deb http://deb.debian.org/debian-security bookworm-security main"
  mv "$tarball.partial" "$tarball"
fi
tree=$work/tree
mkdir "$tree"
tar -C "$tree" -xf "$tarball"
mkdir "$tree/root/packages"
cp "$program_deb" "$server_deb" scripts/check-installed-packages.sh "$tree/root/packages/"

# Runs a command in the tree, in a mount and process namespace of its own with /proc, its own
# pseudo-terminals (for dpkg's log) and the download cache mounted: the mounts go when it ends, and so does every process it started.
# With --isolated it also gets a network namespace with only loopback, for the checks that
# must reach nothing but this machine.
in_tree() {
  local unshare=(unshare --mount --propagation private --pid --fork --kill-child) isolated=no
  if [ "$1" = --isolated ]; then
    unshare+=(--net)
    isolated=yes
    shift
  fi
  "${unshare[@]}" -- bash -c '
    set -euo pipefail
    tree=$1 cache=$2 isolated=$3
    shift 3
    if [ "$isolated" = yes ]; then ip link set lo up; fi
    mount -t proc proc "$tree/proc"
    mount -t devpts -o newinstance,ptmxmode=0666 devpts "$tree/dev/pts"
    mount --bind "$cache/archives" "$tree/var/cache/apt/archives"
    exec chroot "$tree" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
      DEBIAN_FRONTEND=noninteractive "$@" </dev/null' bash "$tree" "$cache" "$isolated" "$@"
}

echo "=== packages: apt-get install ./$(basename "$program_deb") ./$(basename "$server_deb")"
install=(apt-get install -y -q --no-install-recommends
  "/root/packages/$(basename "$program_deb")" "/root/packages/$(basename "$server_deb")")
if ! in_tree "${install[@]}"; then
  echo "test-packages.sh: installing failed with the tree's package lists; updating them"
  in_tree apt-get update -q
  in_tree "${install[@]}"
fi

echo "=== packages: the installed packages"
in_tree --isolated /root/packages/check-installed-packages.sh "$version"

echo "=== packages: the unit under systemd"
# The tree booted with systemd in a container with only loopback, the service enabled as the
# README says and configured with the drop-in of docs/server.md: the sandboxed unit must start,
# require the token (given as a credential) and store an upload; starts that cannot succeed must
# fail, and a reinstall must restart it; with the https drop-in it serves https and takes a renewed
# certificate on "systemctl reload". The check runs as a unit ordered after the server's (wanting it, not
# requiring it, so that stopping the server does not stop the check) and powers the container
# off; it leaves "passed" in /root/packages when all held.
in_tree systemctl enable blockupload-server.service
mkdir -p "$tree/etc/systemd/system/blockupload-server.service.d" "$tree/etc/blockupload-server"
chmod 0700 "$tree/etc/blockupload-server"
# As docs/server.md makes it: hexadecimal, so it goes into the address's query as it is.
(umask 077 && od -An -N24 -tx1 /dev/urandom | tr -d ' \n' >"$tree/etc/blockupload-server/token")
cat >"$tree/etc/systemd/system/blockupload-server.service.d/override.conf" <<'DROPIN'
[Service]
Environment=BLOCKUPLOAD_LISTEN=127.0.0.1 BLOCKUPLOAD_PORT=8080
LoadCredential=token:/etc/blockupload-server/token
Environment="BLOCKUPLOAD_TOKEN=--token-file %d/token"
DROPIN
# For the https part of the check, as docs/server.md lays it out: the key root's alone, given as a
# credential; the chain where the service's user reads it; a renewal of the chain with the same
# key beside it; and the CA that the check's curl trusts. Made here with this machine's openssl.
certificates=$(mktemp -d)
(
  cd "$certificates"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
    -subj "/CN=packages check CA" -keyout ca.key -out ca.pem 2>/dev/null
  openssl genpkey -algorithm ec -pkeyopt ec_paramgen_curve:P-256 -out tls.key 2>/dev/null
  for serial in 01 02; do
    openssl req -new -key tls.key -subj /CN=127.0.0.1 -out request.csr 2>/dev/null
    openssl x509 -req -in request.csr -CA ca.pem -CAkey ca.key -set_serial "0x$serial" -days 2 \
      -extfile <(echo subjectAltName=IP:127.0.0.1) -out "chain-$serial.pem" 2>/dev/null
  done
)
install -m 0600 "$certificates/tls.key" "$tree/etc/blockupload-server/tls.key"
install -d -m 0755 "$tree/etc/ssl/blockupload-server"
install -m 0644 "$certificates/chain-01.pem" "$tree/etc/ssl/blockupload-server/fullchain.pem"
install -m 0644 "$certificates/chain-02.pem" "$tree/etc/ssl/blockupload-server/renewed.pem"
install -m 0644 "$certificates/ca.pem" "$tree/root/packages/ca.pem"
rm -rf "$certificates"
cat >"$tree/etc/systemd/system/packages-check.service" <<'UNIT'
[Unit]
Description=Checks the installed blockupload-server service
Wants=blockupload-server.service
After=blockupload-server.service
[Service]
Type=oneshot
ExecStart=/root/packages/check-installed-packages.sh service
ExecStopPost=/usr/bin/systemctl --no-block poweroff
StandardOutput=journal+console
StandardError=journal+console
UNIT
ln -s /etc/systemd/system/packages-check.service \
  "$tree/etc/systemd/system/multi-user.target.wants/packages-check.service"
# A bound on the whole boot, check and power-off, so a hung container cannot hold the run.
timeout 300 systemd-nspawn --quiet --register=no --keep-unit --private-network \
  --console=pipe --directory="$tree" --boot </dev/null
cat "$tree/root/packages/service-check.log" 2>/dev/null || true
[ -f "$tree/root/packages/service-check" ] || {
  echo "test-packages.sh: the service check in the booted tree did not pass" >&2
  exit 1
}
# The drop-in, the token and the check unit are the admin's and the test's, not the packages'.
rm -rf "$tree/etc/systemd/system/blockupload-server.service.d" "$tree/etc/blockupload-server" \
  "$tree/etc/ssl/blockupload-server" "$tree/root/packages/ca.pem" \
  "$tree/etc/systemd/system/packages-check.service" \
  "$tree/etc/systemd/system/multi-user.target.wants/packages-check.service"

echo "=== packages: apt-get purge"
in_tree apt-get purge -y -q blockupload blockupload-server
# Ours is every file with the packages' names in its path, and what the packages installed.
# /var/cache/man is man-db's cache of formatted pages, written when systemd-analyze verify ran
# man on ours; man-db's own daily run drops pages whose source is gone.
leftovers=$(cd "$tree" && find . -xdev -path ./root/packages -prune -o -path ./proc -prune -o \
  -path ./var/cache/apt/archives -prune -o -path ./var/cache/man -prune -o \
  -name '*blockupload*' -print)
if [ -n "$leftovers" ]; then
  echo "test-packages.sh: after apt-get purge these are still there:" >&2
  echo "$leftovers" >&2
  exit 1
fi
while read -r path; do
  if [ -e "$tree$path" ] && [ ! -d "$tree$path" ]; then
    echo "test-packages.sh: after apt-get purge $path is still there" >&2
    exit 1
  fi
done < <({ dpkg-deb -c "$program_deb"; dpkg-deb -c "$server_deb"; } | awk '{print substr($6, 2)}')
echo "packages: built, checked, installed, run and purged: blockupload $version"
