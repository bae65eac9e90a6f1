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
# On a fresh machine another package manager (its first updates) may hold the dpkg and list locks: wait for
# them, up to ten minutes, instead of failing.
LOCK_WAIT="-o DPkg::Lock::Timeout=600"
# The package lists' lock has no such setting: try again while only the lock stands in the way.
tries=0
until out=$($SUDO apt-get $LOCK_WAIT update -qq 2>&1); do
  tries=$((tries + 1))
  if [ $tries -ge 60 ] || ! printf '%s' "$out" | grep -q 'Could not get lock'; then
    printf '%s\n' "$out" >&2
    exit 1
  fi
  sleep 10
done
$SUDO apt-get $LOCK_WAIT install -y -qq --no-install-recommends --no-upgrade $missing
# vsftpd is a test server the tests start themselves; the package starts its system service on install (the
# machine's local users over plain FTP on port 21): stop it and keep it from starting at boot.
case " $missing " in
  *" vsftpd "*)
    if [ -d /run/systemd/system ]; then
      $SUDO systemctl disable --now vsftpd.service >/dev/null 2>&1 || true
    elif [ -x /etc/init.d/vsftpd ]; then
      $SUDO /etc/init.d/vsftpd stop >/dev/null 2>&1 || true
      $SUDO update-rc.d vsftpd disable >/dev/null 2>&1 || true
    fi
    ;;
esac
