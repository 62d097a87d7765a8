#!/bin/sh
# Mounts a 160 KB tmpfs at DIR for the simulator's tests of a full disk, or takes it away.
# DIR.mounted says it is there; where mount is refused, DIR.refused holds why, and the tests
# say so. Usage: small_disk.sh mount|unmount DIR
set -u
dir=$2
case $1 in
  mount)
    rm -f "$dir.mounted" "$dir.refused"
    mkdir -p "$dir"
    if mountpoint -q "$dir" ||
       mount -t tmpfs -o size=160k,mode=0777 tmpfs "$dir" 2>"$dir.refused"; then
      rm -f "$dir.refused"
      echo yes >"$dir.mounted"
    fi
    ;;
  unmount)
    if mountpoint -q "$dir"; then umount "$dir"; fi
    rmdir "$dir" 2>/dev/null
    rm -f "$dir.mounted" "$dir.refused"
    ;;
esac
exit 0
