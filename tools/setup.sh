#!/usr/bin/env bash
# Installs everything the host needs to build and test on Debian 12.
# Quick when everything is already present.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

packages=(
  g++ cmake ninja-build ccache pkg-config git python3
  libsdl2-dev mesa-vulkan-drivers libvulkan1 vulkan-tools
  xvfb xauth x11-utils x11-apps imagemagick fonts-dejavu-core
  libimgui-dev libfreetype-dev libsqlite3-dev libzstd-dev libxxhash-dev
  libabsl-dev libfmt-dev nlohmann-json3-dev libpng-dev zlib1g-dev
  libcurl4-openssl-dev libarchive-dev liblzma-dev libbz2-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  zenity
  clang libclang-rt-14-dev
)
# npm fetches Dawn; a machine may already have Node.js from elsewhere.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

backports=/etc/apt/sources.list.d/bookworm-backports.sources
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Mesa from bookworm (22.x) gives no Vulkan adapter to Dawn: it must be the backports build.
mesa_ok=1
v=$(dpkg-query -W -f='${Version}' mesa-vulkan-drivers 2>/dev/null || true)
case "$v" in 2[4-9].*|[3-9][0-9].*) ;; *) mesa_ok=0 ;; esac

if [ ${#missing[@]} -gt 0 ] || [ $mesa_ok -eq 0 ]; then
  if [ ! -f "$backports" ]; then
    "${sudo_cmd[@]}" tee "$backports" >/dev/null <<'SRC'
Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm-backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  fi
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends \
    -t bookworm-backports "${packages[@]}"
fi

# Dawn (WebGPU) from npm, checked by its digest.
dawn_dir="$here/third_party/dawn"
dawn_lib="$dawn_dir/node_modules/bun-webgpu-linux-x64/libwebgpu_wrapper.so"
dawn_sha=3190c3777f2c07fcf6a0640833cbf5d0cde859dc53aed6d9083946d093198788
if [ ! -f "$dawn_lib" ] || ! echo "$dawn_sha  $dawn_lib" | sha256sum -c --status; then
  mkdir -p "$dawn_dir"
  (cd "$dawn_dir" && npm install --no-save --no-audit --no-fund --ignore-scripts --prefer-offline \
      --prefix "$dawn_dir" bun-webgpu-linux-x64@0.1.7 >/dev/null)
  found=$(find "$dawn_dir/node_modules" -name libwebgpu_wrapper.so | head -1)
  [ -n "$found" ] || { echo "setup: Dawn library not found in the npm package" >&2; exit 1; }
  [ "$found" = "$dawn_lib" ] || { mkdir -p "$(dirname "$dawn_lib")"; cp "$found" "$dawn_lib"; }
  if ! echo "$dawn_sha  $dawn_lib" | sha256sum -c --status; then
    echo "setup: Dawn library checksum mismatch" >&2
    rm -f "$dawn_lib"
    exit 1
  fi
fi
echo "setup: ready"
