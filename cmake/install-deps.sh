#!/bin/sh
# Installs every Debian package named in the given list that is not installed yet. Installed packages are never
# upgraded, and the package lists are refreshed only when something has to be installed.
set -e
list="$1"
missing=""
for p in $(grep -v '^#' "$list" | tr -s ' \n' ' '); do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0
echo "installing:$missing"
if [ "$(id -u)" = 0 ]; then SUDO=""; else SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends --no-upgrade $missing
