#!/bin/sh
# The Wine prefix of one test run, shared by the tests of the wine label.
#   prefix.sh make PREFIX   makes it afresh (a prefix left by an earlier run is removed)
#   prefix.sh end PREFIX    waits until Wine has ended by itself in it
# Wine's server is never ended by a signal: that can orphan its service processes and cut its
# registry short, after which every start in the prefix fails.
set -eu
mode=$1
WINEPREFIX=$2
export WINEPREFIX
export WINEDEBUG=-all
# No window may open, and Mono and Gecko are not offered for installation.
unset DISPLAY WAYLAND_DISPLAY
export WINEDLLOVERRIDES="mscoree,mshtml="

case "$mode" in
  make)
    if [ -e "$WINEPREFIX" ]; then
      wineserver -w || true
      rm -rf "$WINEPREFIX"
    fi
    mkdir -p "$(dirname "$WINEPREFIX")"
    # Wine finds a prefix's server by the folder's device and inode. A server that lingers
    # after its own prefix was removed (another test's, say) answers for a new folder that got
    # the same inode, and wineboot then fails with "could not load kernel32.dll": such a folder
    # is kept aside, so that its inode stays taken, and another is made.
    fresh_folder() {
      aside=0
      while :; do
        mkdir "$WINEPREFIX"
        key=$(stat -c '%d %i' "$WINEPREFIX" | { read -r dev ino; printf '%x-%x' "$dev" "$ino"; })
        [ -e "/tmp/.wine-$(id -u)/server-$key" ] || break
        aside=$((aside + 1))
        echo "prefix.sh: a Wine server of a removed prefix still answers for $key; made anew" >&2
        mv "$WINEPREFIX" "$WINEPREFIX.taken-$aside"
      done
    }
    # A first wineboot that fails all the same is tried once more from nothing, with the
    # reason on record.
    for try in 1 2; do
      fresh_folder
      if wineboot -i >"$WINEPREFIX.log" 2>&1 && wineserver -w &&
        [ -f "$WINEPREFIX/system.reg" ] && [ -L "$WINEPREFIX/dosdevices/c:" ]; then
        [ "$try" = 1 ] || echo "prefix.sh: the prefix was made at the second try" >&2
        rm -rf "$WINEPREFIX".taken-*
        exit 0
      fi
      echo "prefix.sh: wineboot made no usable prefix in $WINEPREFIX (try $try); it said:" >&2
      cat "$WINEPREFIX.log" >&2
      cp "$WINEPREFIX.log" "$WINEPREFIX.failed-$try.log"
      wineserver -w || true
      rm -rf "$WINEPREFIX"
    done
    rm -rf "$WINEPREFIX".taken-*
    exit 1
    ;;
  end)
    if [ -d "$WINEPREFIX" ]; then
      wineserver -w
    fi
    ;;
  *)
    echo "usage: $0 make|end PREFIX" >&2
    exit 64
    ;;
esac
