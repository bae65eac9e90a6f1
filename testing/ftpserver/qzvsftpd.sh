#!/bin/sh
# The tests' vsftpd: the distribution's server with its default settings, plus what a TLS upload server needs
# (the certificate, ssl_enable, write_enable, a local user). Runs as root in a mount namespace of its own
# (unshare --mount), where a private copy of /etc is bound over /etc: the copy's account files hold the test's
# user and its PAM service is the server's own, so the machine's accounts are neither used nor changed. A
# directory is bound, not single files: a rename over a file bound in place (what tools that replace
# /etc/shadow do) would detach the binding, and the server would read the machine's own accounts again. The
# user has uid 0: the test's sandbox, where the served directory lies, is closed to every other account.
#
# Usage: qzvsftpd.sh <dir> <address> <port> <user> <cert> <key> [--root-size SIZE] [extra setting ...]
# --root-size serves a tmpfs of that size (a full disk on demand), seen by others at /proc/<pid>/root<dir>/root.
# The password is read from <dir>/password (the file is removed once hashed); the server writes its protocol
# log (the password shown as "<password>") to <dir>/vsftpd.log and serves <dir>/root.
set -eu
dir=$1 address=$2 port=$3 user=$4 cert=$5 key=$6
shift 6
root_size=""
if [ "${1:-}" = "--root-size" ]; then
  root_size=$2
  shift 2
fi
mount --make-rprivate /
hash=$(openssl passwd -6 -stdin < "$dir/password")
rm -f "$dir/password"
cp -a /etc "$dir/etc"
echo "$user:x:0:0::$dir/root:/bin/sh" >> "$dir/etc/passwd"
echo "$user:$hash:19000:0:99999:7:::" >> "$dir/etc/shadow"
mkdir -p "$dir/etc/pam.d" "$dir/root" "$dir/empty"
printf 'auth required pam_unix.so\naccount required pam_unix.so\nsession required pam_permit.so\n' > "$dir/etc/pam.d/vsftpd"
[ -z "$root_size" ] || mount -t tmpfs -o "size=$root_size,mode=0755" qzftproot "$dir/root"
chmod 755 "$dir/empty"
mount --bind "$dir/etc" /etc
{
  echo "listen=YES"
  echo "listen_ipv6=NO"
  echo "listen_address=$address"
  echo "listen_port=$port"
  echo "background=NO"
  echo "local_enable=YES"
  echo "write_enable=YES"
  echo "ssl_enable=YES"
  echo "rsa_cert_file=$cert"
  echo "rsa_private_key_file=$key"
  echo "secure_chroot_dir=$dir/empty"
  echo "pam_service_name=vsftpd"
  echo "xferlog_enable=YES"
  echo "log_ftp_protocol=YES"
  echo "vsftpd_log_file=$dir/vsftpd.log"
  for setting in "$@"; do echo "$setting"; done
} > "$dir/vsftpd.conf"
exec /usr/sbin/vsftpd "$dir/vsftpd.conf"
