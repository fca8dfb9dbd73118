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
    wineboot -i >"$WINEPREFIX.log" 2>&1 || { cat "$WINEPREFIX.log" >&2; exit 1; }
    wineserver -w
    if [ ! -f "$WINEPREFIX/system.reg" ] || [ ! -L "$WINEPREFIX/dosdevices/c:" ]; then
      echo "wineboot made no usable prefix in $WINEPREFIX" >&2
      cat "$WINEPREFIX.log" >&2
      exit 1
    fi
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
