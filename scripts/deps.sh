#!/usr/bin/env bash
# Installs the Debian packages that PELIRON needs to build, run and test, and generates the
# Japanese locale that Wine needs to hand 秀Term its arguments in code page 932.
# As root it runs apt-get itself; otherwise it prints the exact commands and stops.
set -euo pipefail

PACKAGES=(
  cmake g++ make pkg-config
  qt6-base-dev libgl-dev qt6-translations-l10n
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  fonts-noto-cjk
  libc-bin locales
  desktop-file-utils groff-base
  # the desktop tests: a real X server, a window manager and a driver
  xvfb openbox xdotool x11-utils
  # 秀Term under Wine: a 32-bit Wine, and a compiler for the Win32 stand-ins of the tests
  wine wine64 wine32:i386 gcc-mingw-w64-i686
  # systemd-analyze checks the patrol timer units
  systemd
)

missing=()
needs_i386=no
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
    case "$p" in *:i386) needs_i386=yes ;; esac
  fi
done

locale_missing=no
if ! locale -a 2>/dev/null | grep -qix 'ja_JP\.utf-\?8'; then
  locale_missing=yes
fi

if [ ${#missing[@]} -eq 0 ] && [ "$locale_missing" = no ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  if [ ${#missing[@]} -gt 0 ]; then
    echo "PELIRON needs these Debian packages: ${missing[*]}" >&2
    echo "Install them with:" >&2
    if [ "$needs_i386" = yes ]; then
      echo "  sudo dpkg --add-architecture i386" >&2
    fi
    echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  fi
  if [ "$locale_missing" = yes ]; then
    echo "PELIRON needs the ja_JP.UTF-8 locale; generate it with:" >&2
    echo "  sudo sed -i 's/^# *ja_JP.UTF-8 UTF-8/ja_JP.UTF-8 UTF-8/' /etc/locale.gen && sudo locale-gen" >&2
  fi
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$needs_i386" = yes ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
if [ "$locale_missing" = yes ]; then
  grep -q '^ja_JP.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null ||
    echo 'ja_JP.UTF-8 UTF-8' >>/etc/locale.gen
  locale-gen
fi
