#!/usr/bin/env bash
# Installs a built tree into a fresh prefix with `cmake --install` and checks one part of what
# lands there:
#   install_test.sh BUILD_DIR programs|desktop|icons|man|help|systemd|package [ICON SIZES...]
set -uo pipefail

build=$1
part=$2
shift 2

tmp=$(mktemp -d "${TMPDIR:-/tmp}/peliron-install-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

if ! cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1; then
    cat "$tmp/install.log" >&2
    echo "FAIL: cmake --install $build --prefix $prefix" >&2
    exit 1
fi

# Width and height of a PNG file from its IHDR chunk, as "W H"; empty for anything else.
png_size() {
    local signature
    signature=$(od -An -tx1 -N8 "$1" | tr -d ' \n')
    [ "$signature" = 89504e470d0a1a0a ] || return 0
    [ "$(dd if="$1" bs=1 skip=12 count=4 2>/dev/null)" = IHDR ] || return 0
    od -An -tu1 -j16 -N8 "$1" | awk '{ print $1*16777216 + $2*65536 + $3*256 + $4, $5*16777216 + $6*65536 + $7*256 + $8 }'
}

check_programs() {
    local bin=$prefix/bin p listed
    for p in peliron peliron-ini; do
        if [ -x "$bin/$p" ] && [ -f "$bin/$p" ]; then
            if ldd "$bin/$p" | grep -q 'not found'; then
                fail "$p needs libraries that are not found: $(ldd "$bin/$p" | grep 'not found' | tr '\n' ' ')"
            fi
        else
            fail "bin/$p is not installed as an executable file"
        fi
    done
    [ -e "$bin/peliron-shot" ] && fail "bin/peliron-shot is a developer tool and must not be installed"
    listed=$(cd "$bin" && ls | sort | tr '\n' ' ')
    [ "$listed" = "peliron peliron-ini " ] || fail "bin/ holds '$listed', not exactly peliron and peliron-ini"

    # The modules that the installed peliron loads: the window program, and the notification's
    # sender that a patrol loads where a session bus runs.
    local module out
    for module in peliron-window.so peliron-notify.so; do
        if [ -f "$prefix/lib/peliron/$module" ]; then
            ldd "$prefix/lib/peliron/$module" | grep -q 'not found' &&
                fail "$module needs libraries that are not found: $(ldd "$prefix/lib/peliron/$module" | grep 'not found' | tr '\n' ' ')"
        else
            fail "lib/peliron/$module is not installed"
        fi
    done
    # The window program refuses an unknown option once Qt has read its own.
    out=$(HOME=$tmp QT_QPA_PLATFORM=offscreen "$bin/peliron" --no-such-option 2>&1)
    [ $? -eq 64 ] && [[ $out == *"takes Qt's options only"* ]] ||
        fail "the installed peliron did not run its window program: $out"

    # The installed peliron-ini works on the settings file of the Wine prefix, in code page 932.
    local wine=$tmp/wine where value bytes want
    where=$(WINEPREFIX=$wine "$bin/peliron-ini" where) || fail "installed peliron-ini where failed"
    [ "$where" = "$wine/drive_c/windows/PELIRON.INI" ] || fail "peliron-ini where printed '$where'"
    WINEPREFIX=$wine "$bin/peliron-ini" set Entry 1 さくらネット || fail "installed peliron-ini set failed"
    value=$(WINEPREFIX=$wine "$bin/peliron-ini" get Entry 1) || fail "installed peliron-ini get failed"
    [ "$value" = さくらネット ] || fail "peliron-ini get printed '$value'"
    # A new file: "[Entry]" CR LF, then the key with the name in code page 932, CR LF.
    bytes=$(od -An -tx1 "$wine/drive_c/windows/PELIRON.INI" 2>/dev/null | tr -d ' \n')
    want=$(printf '[Entry]\r\n1=%s\r\n' "$(printf さくらネット | iconv -f UTF-8 -t CP932)" | od -An -tx1 | tr -d ' \n')
    [ "$bytes" = "$want" ] || fail "the settings file written by the installed peliron-ini holds $bytes, not $want"
}

check_desktop() {
    local entry=$prefix/share/applications/peliron.desktop key
    if [ ! -f "$entry" ]; then
        fail "share/applications/peliron.desktop is not installed"
        return
    fi
    if ! command -v desktop-file-validate >/dev/null; then
        fail "desktop-file-validate is missing (Debian package desktop-file-utils; scripts/deps.sh installs it)"
    elif ! desktop-file-validate "$entry" >"$tmp/validate.log" 2>&1 || [ -s "$tmp/validate.log" ]; then
        fail "desktop-file-validate: $(cat "$tmp/validate.log")"
    fi
    # The keys that a menu uses, with values that point at what was installed.
    value() { sed -n "s/^$1=//p" "$entry" | head -n1; }
    [ "$(value Type)" = Application ] || fail "Type is '$(value Type)'"
    [ "$(value Name)" = PELIRON ] || fail "Name is '$(value Name)'"
    [ "$(value 'Name\[ja\]')" = PELIRON ] || fail "Name[ja] is '$(value 'Name\[ja\]')'"
    for key in 'GenericName\[ja\]' 'Comment\[ja\]'; do
        # Japanese: holds at least one character outside ASCII.
        value "$key" | LC_ALL=C grep -q '[^ -~]' || fail "${key//\\/} is missing or not Japanese: '$(value "$key")'"
    done
    [ "$(value Exec)" = peliron ] || fail "Exec is '$(value Exec)'"
    [ -x "$prefix/bin/$(value Exec)" ] || fail "Exec names '$(value Exec)', which is not in bin/"
    [ "$(value Icon)" = peliron ] || fail "Icon is '$(value Icon)'"
    ls "$prefix"/share/icons/hicolor/*/apps/"$(value Icon)".png >/dev/null 2>&1 ||
        fail "Icon names '$(value Icon)', which is not in the hicolor theme"
    [ "$(value Terminal)" = false ] || fail "Terminal is '$(value Terminal)'"
    case ";$(value Categories)" in
        *";Network;"*) ;;
        *) fail "Categories is '$(value Categories)', without Network" ;;
    esac
}

check_icons() {
    local size file got
    [ $# -gt 0 ] || fail "no icon sizes given"
    for size in "$@"; do
        file=$prefix/share/icons/hicolor/${size}x${size}/apps/peliron.png
        if [ ! -f "$file" ]; then
            fail "share/icons/hicolor/${size}x${size}/apps/peliron.png is not installed"
            continue
        fi
        got=$(png_size "$file")
        [ "$got" = "$size $size" ] || fail "${size}x${size}/apps/peliron.png is not a ${size}x${size} PNG (${got:-no PNG})"
        # Colour type 6: RGBA, so that the rounded corners stay transparent.
        [ "$(od -An -tu1 -j25 -N1 "$file" | tr -d ' ')" = 6 ] || fail "${size}x${size}/apps/peliron.png has no alpha channel"
    done
    got=$(cd "$prefix/share/icons/hicolor" && ls -d */apps/peliron.png | wc -l)
    [ "$got" -eq $# ] || fail "$got icon sizes installed, $# expected"
}

check_man() {
    local dir=$prefix/share/man/man1 page file text options o
    for page in peliron peliron-ini; do
        file=$dir/$page.1.gz
        [ -f "$file" ] || file=$dir/$page.1
        if [ ! -f "$file" ]; then
            fail "share/man/man1/$page.1(.gz) is not installed"
            continue
        fi
        zcat -f "$file" >"$tmp/$page.1" || fail "$file does not decompress"
        # The NAME line as whatis and apropos read it: "name \- summary".
        grep -A1 '^\.SH NAME' "$tmp/$page.1" | grep -q "^${page//-/\\\\-} \\\\- " ||
            fail "$page.1 has no NAME line '$page \\- ...'"
        grep -q '@[A-Z_]*@' "$tmp/$page.1" && fail "$page.1 holds unreplaced @...@ placeholders"
        if ! command -v groff >/dev/null; then
            fail "groff is missing (Debian package groff-base)"
            continue
        fi
        if ! groff -man -Tutf8 -K utf8 -ww -P-cbou "$tmp/$page.1" >"$tmp/$page.txt" 2>"$tmp/$page.err" || [ -s "$tmp/$page.err" ]; then
            fail "groff warns on $page.1: $(head -n5 "$tmp/$page.err")"
        fi
        grep -q 'PELIRON\.INI' "$tmp/$page.txt" || fail "$page.1 does not name the settings file"
        grep -q 'drive_c/windows' "$tmp/$page.txt" || fail "$page.1 does not give the settings file's place"
    done
    # Every command and option that peliron-ini itself lists is documented in its page.
    if [ -f "$tmp/peliron-ini.txt" ] && [ -x "$prefix/bin/peliron-ini" ]; then
        text=$(tr -d '\n' <"$tmp/peliron-ini.txt" | tr -s ' ' | sed 's/‐ //g')
        options=$("$prefix/bin/peliron-ini" --help | grep -oE -- '--[a-z-]+|^  [a-z-]+' | tr -d ' ' | sort -u)
        [ -n "$options" ] || fail "peliron-ini --help lists nothing"
        for o in $options; do
            grep -qF -- "$o" <<<"$text" || fail "peliron-ini.1 does not document '$o'"
        done
    fi
    # So is every command of peliron and every option that their --help lists, and the
    # scheduled patrol.
    if [ -f "$tmp/peliron.txt" ] && [ -x "$prefix/bin/peliron" ]; then
        text=$(tr -d '\n' <"$tmp/peliron.txt" | tr -s ' ' | sed 's/‐ //g')
        options=$(for c in nets connect patrol doctor move rename; do
            "$prefix/bin/peliron" "$c" --help
        done | grep -oE -- '--[a-z-]+' | sort -u)
        [ -n "$options" ] || fail "peliron's commands list no options in --help"
        for o in $options "peliron nets" "peliron connect" "peliron patrol" "peliron doctor" \
            "peliron move" "peliron rename" peliron-patrol.timer patrol.env patrol.log \
            peliron-schedule.conf; do
            grep -qF -- "$o" <<<"$text" || fail "peliron.1 does not document '$o'"
        done
    fi
}

# The manual where the installed peliron looks for it, sound as installed: every page
# well-formed, every link and picture there, a page for every dialog.
check_help() {
    local dir=$prefix/share/peliron/help
    [ -f "$dir/index.html" ] || fail "share/peliron/help/index.html is not installed"
    if [ ! -x "$build/bin/help_check" ]; then
        fail "the build has no bin/help_check"
        return
    fi
    "$build/bin/help_check" "$dir" "$prefix/bin" >"$tmp/help.log" 2>&1 ||
        fail "the installed manual: $(cat "$tmp/help.log")"
}

# The user units of the scheduled patrol: in place, pointing at the installed program, and
# accepted by systemd's own check (unit syntax, the timer's calendar, the program, the manual).
check_systemd() {
    local units=$prefix/lib/systemd/user service timer value
    service=$units/peliron-patrol.service
    timer=$units/peliron-patrol.timer
    for unit in "$service" "$timer"; do
        [ -f "$unit" ] || fail "${unit#"$prefix"/} is not installed"
    done
    [ -f "$service" ] && [ -f "$timer" ] || return
    value() { sed -n "s/^$1=//p" "$2" | head -n1; }
    # Without a session display the patrol brings its own, so that it runs with nobody logged in.
    [ "$(value ExecStart "$service")" = "$prefix/bin/peliron patrol --display auto \$PELIRON_PATROL_ARGS" ] ||
        fail "ExecStart is '$(value ExecStart "$service")'"
    [ "$(value Type "$service")" = oneshot ] || fail "Type is '$(value Type "$service")'"
    [ "$(value EnvironmentFile "$service")" = "-%h/.config/peliron/patrol.env" ] ||
        fail "EnvironmentFile is '$(value EnvironmentFile "$service")'"
    [ "$(value Persistent "$timer")" = true ] || fail "Persistent is '$(value Persistent "$timer")'"
    [ -n "$(value OnCalendar "$timer")" ] || fail "the timer has no OnCalendar"
    if ! command -v systemd-analyze >/dev/null; then
        fail "systemd-analyze is missing (Debian package systemd; scripts/deps.sh installs it)"
        return
    fi
    # The user manager's check needs a runtime directory of its own, and finds the manual
    # page that Documentation= names through MANPATH.
    mkdir -m 700 "$tmp/runtime"
    if ! XDG_RUNTIME_DIR=$tmp/runtime MANPATH=$prefix/share/man \
        systemd-analyze --user verify "$service" "$timer" >"$tmp/verify.log" 2>&1; then
        fail "systemd-analyze verify: $(cat "$tmp/verify.log")"
    fi
}

# What the Debian package declares beside the libraries that dpkg-shlibdeps finds.
check_package() {
    local config=$build/CPackConfig.cmake field want p
    [ -f "$config" ] || { fail "the build has no CPackConfig.cmake"; return; }
    for want in "DEPENDS wine" "DEPENDS qt6-translations-l10n" "DEPENDS fonts-noto-cjk" \
        "DEPENDS xvfb" "RECOMMENDS locales"; do
        field=${want%% *}
        p=${want#* }
        sed -n "s/^set(CPACK_DEBIAN_PACKAGE_$field \"\(.*\)\")$/\1/p" "$config" |
            tr ',|' '\n\n' | sed 's/^ *//; s/ .*//' | grep -qxF "$p" ||
            fail "the package does not list $p in its ${field,,}"
    done
}

case $part in
    programs) check_programs ;;
    package) check_package ;;
    systemd) check_systemd ;;
    desktop) check_desktop ;;
    icons) check_icons "$@" ;;
    man) check_man ;;
    help) check_help ;;
    *)
        echo "usage: install_test.sh BUILD_DIR programs|desktop|icons|man|help|systemd|package [ICON SIZES...]" >&2
        exit 64
        ;;
esac

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed in $part" >&2
    exit 1
fi
echo "install $part: ok"
