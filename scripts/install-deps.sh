#!/usr/bin/env bash
# Installs what Quillbridge needs to build, run and test on Debian 12, from Debian's packages.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config python3
  qt6-base-dev libgl-dev fonts-liberation2
  libpq-dev libmariadb-dev libicu-dev
  libcli11-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev
  dpkg-dev file man-db
  postgresql-15 postgresql-client-15 postgresql-15-postgis-3
  mariadb-server mariadb-client
  util-linux openssl
  clang libclang-rt-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=()
[ "$(id -u)" -eq 0 ] || SUDO=(sudo)
# The servers are started by the project's own scripts; keep the packages from starting system ones.
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' | "${SUDO[@]}" tee /usr/sbin/policy-rc.d >/dev/null
  "${SUDO[@]}" chmod +x /usr/sbin/policy-rc.d
  trap '"${SUDO[@]}" rm -f /usr/sbin/policy-rc.d' EXIT
fi
"${SUDO[@]}" apt-get update -qq
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
