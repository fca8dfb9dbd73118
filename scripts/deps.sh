#!/usr/bin/env bash
# Installs the Debian packages that PELIRON needs, and generates the Japanese locale that Wine
# needs to hand 秀Term its arguments in code page 932.
#   scripts/deps.sh program    what building and running the program needs (scripts/run)
#   scripts/deps.sh test       that, and what every test needs (scripts/test, .ci/run)
# As root it runs apt-get itself; otherwise it prints the exact commands, to be run as root
# (or each with sudo in front), and stops. Both ways install the same packages with the same
# options, so that a user's machine is the machine the tests ran on.
set -euo pipefail

# Building the program, and what it needs at run time: Qt with its Japanese texts, a Japanese
# font, 秀Term's 32-bit Wine and the Japanese locale.
PROGRAM=(
  cmake g++ make pkg-config libxcb1-dev libfontconfig-dev
  qt6-base-dev libgl-dev qt6-translations-l10n
  fonts-noto-cjk
  libc-bin locales
  wine wine64 wine32:i386
  # the private X server of a patrol that nobody watches (--display private|auto)
  xvfb
)
TEST=(
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # the sources' format check
  clang-format
  # the install checks: the desktop entry, the manual pages, the systemd units (whose check
  # looks up Documentation=man:… with man); the schedule's tests run systemd-analyze and
  # systemctl (without a user manager) from systemd too
  desktop-file-utils groff-base man-db systemd
  # the desktop tests: a window manager and a driver (the X server is the program's own xvfb)
  openbox xdotool x11-utils
  # the Wine tests: a compiler for the Win32 stand-ins
  gcc-mingw-w64-i686
  # the notification tests: a private session bus (dbus-run-session)
  dbus
)
APT_OPTIONS=(-y -q --no-install-recommends)

case "${1:-test}" in
  program) PACKAGES=("${PROGRAM[@]}") ;;
  test) PACKAGES=("${PROGRAM[@]}" "${TEST[@]}") ;;
  *)
    echo "usage: scripts/deps.sh [program|test]" >&2
    exit 64
    ;;
esac

missing=()
needs_i386=no
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
    case "$p" in *:i386) needs_i386=yes ;; esac
  fi
done
if [ "$needs_i386" = yes ] && dpkg --print-foreign-architectures | grep -qx i386; then
  needs_i386=added
fi

locale_missing=no
if ! locale -a 2>/dev/null | grep -qix 'ja_JP\.utf-\?8'; then
  locale_missing=yes
fi

if [ ${#missing[@]} -eq 0 ] && [ "$locale_missing" = no ]; then
  exit 0
fi

LOCALE_LINE="grep -q '^ja_JP.UTF-8 UTF-8' /etc/locale.gen || echo 'ja_JP.UTF-8 UTF-8' >>/etc/locale.gen; locale-gen"

if [ "$(id -u)" -ne 0 ]; then
  echo "PELIRON needs what is missing here; run these as root (or each with sudo in front):" >&2
  if [ ${#missing[@]} -gt 0 ]; then
    if [ "$needs_i386" = yes ]; then
      echo "  dpkg --add-architecture i386" >&2
    fi
    echo "  apt-get update && apt-get install ${APT_OPTIONS[*]} ${missing[*]}" >&2
  fi
  if [ "$locale_missing" = yes ]; then
    echo "  sh -c \"$LOCALE_LINE\"" >&2
  fi
  echo "then run this command again." >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$needs_i386" = yes ]; then
    dpkg --add-architecture i386
  fi
  apt-get update -q
  apt-get install "${APT_OPTIONS[@]}" "${missing[@]}"
fi
if [ "$locale_missing" = yes ]; then
  sh -c "$LOCALE_LINE"
fi
