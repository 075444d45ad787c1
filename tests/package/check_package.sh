#!/usr/bin/env bash
# Makes the .deb from a build and checks what it installs, unpacked into a scratch folder:
# every program answers --version and --help, the desktop entry, icon and metainfo validate,
# every manual page renders, the tools complete, lintian finds no error or warning, and the
# unpacked application shows the attitude from the unpacked simulated unit.
#   check_package.sh BUILD_DIR VERSION SCRATCH_DIR
set -euo pipefail
build=$1 version=$2 scratch=$3
programs=(VextralMoro vextral-sim gdl90-inspect vextral-flash vextral-screenshot)
tools=(vextral-sim gdl90-inspect vextral-flash vextral-screenshot)
app_id=org.vextral.VextralMoro
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

rm -rf "$scratch"
mkdir -p "$scratch"
cd "$scratch"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch" >cpack.log 2>&1 ||
  { cat cpack.log >&2; exit 1; }
deb=$scratch/vextralmoro_${version}_amd64.deb
[ -f "$deb" ] || { ls "$scratch" >&2; echo "FAIL: no $deb" >&2; exit 1; }

depends=$(dpkg-deb -f "$deb" Depends)
for needed in libqt5core5a libqt5quick5 libqt5svg5 qml-module-qtquick2 \
    qml-module-qtquick-controls qml-module-qtquick-dialogs qml-module-qtquick-layouts; do
  [[ ", $depends," == *", $needed"[\ ,]* ]] || fail "Depends lacks $needed: $depends"
done

root=$scratch/root
dpkg-deb -x "$deb" "$root"
outside=$(cd "$root" && find . -mindepth 1 -maxdepth 1 ! -name usr)
[ -z "$outside" ] || fail "files outside /usr: $outside"

bin=$root/usr/bin
for p in "${programs[@]}"; do
  [ -x "$bin/$p" ] || { fail "$p is not installed"; continue; }
  # An installed program finds its libraries through the system alone.
  if readelf -d "$bin/$p" | grep -qE 'RPATH|RUNPATH'; then fail "$p carries a run path"; fi
  out=$(cd / && QT_QPA_PLATFORM=offscreen "$bin/$p" --version) || fail "$p --version: exit $?"
  [[ $out == "$p $version"* ]] || fail "$p --version says '$out', not '$p $version...'"
  out=$(cd / && QT_QPA_PLATFORM=offscreen "$bin/$p" --help) || fail "$p --help: exit $?"
  [[ $out == *Usage:* ]] || fail "$p --help prints no usage"

  page=$root/usr/share/man/man1/$p.1.gz
  if [ -f "$page" ]; then
    text=$(MANWIDTH=80 man --warnings -l "$page" 2>"$scratch/man.err") || fail "man -l $p: exit $?"
    [ ! -s "$scratch/man.err" ] || fail "man -l $p: $(cat "$scratch/man.err")"
    [[ $text == *NAME*"$p - "* ]] || fail "the manual page of $p has no NAME line for it"
  else
    fail "no manual page for $p"
  fi
done

share=$root/usr/share
desktop=$share/applications/$app_id.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate $desktop"
exec_line=$(sed -n 's/^Exec=//p' "$desktop")
[ -x "$bin/${exec_line%% *}" ] || fail "the desktop entry starts '$exec_line', which is not installed"
icon=$(sed -n 's/^Icon=//p' "$desktop")
for f in scalable/apps/$icon.svg 16x16/apps/$icon.png 48x48/apps/$icon.png 256x256/apps/$icon.png; do
  [ -f "$share/icons/hicolor/$f" ] || fail "no icon $f"
done
appstreamcli validate --no-net "$share/metainfo/$app_id.metainfo.xml" >"$scratch/as.log" 2>&1 ||
  fail "appstreamcli validate: $(cat "$scratch/as.log")"

# Completion, read from the unpacked programs' --help.
if [ -f /usr/share/bash-completion/bash_completion ]; then
  for t in "${tools[@]}"; do
    [ -f "$share/bash-completion/completions/$t" ] || fail "no completion for $t"
  done
  mkdir -p "$scratch/files/firmware.d"
  completions=$(cd "$scratch/files" && PATH="$bin:$PATH" bash -c '
    source /usr/share/bash-completion/bash_completion
    source "$1"
    complete_words() {
      COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
      COMPREPLY=()
      _vextral_tool "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
      echo "$*=${COMPREPLY[*]}"
    }
    complete_words vextral-sim --scen
    complete_words vextral-sim --scenario t
    complete_words gdl90-inspect --record fi
    complete_words vextral-flash --ver' _ "$share/bash-completion/completions/vextral-sim")
  for expected in "vextral-sim --scen=--scenario" "vextral-sim --scenario t=turn traffic" \
      "gdl90-inspect --record fi=firmware.d" "vextral-flash --ver=--version"; do
    grep -qxF -- "$expected" <<<"$completions" || fail "completion: expected '$expected', got: $completions"
  done
else
  fail "bash-completion is not installed"
fi

lintian --fail-on error,warning "$deb" >"$scratch/lintian.log" 2>&1 ||
  fail "lintian: $(cat "$scratch/lintian.log")"

# The unpacked application against the unpacked simulated unit, on a port of its own.
port=$(perl -MIO::Socket::INET -e 'print IO::Socket::INET->new(Proto => "udp", LocalAddr => "127.0.0.1")->sockport')
(cd / && exec "$bin/vextral-sim" --port "$port" >/dev/null 2>&1) &
sim=$!
if (cd / && "$bin/vextral-screenshot" "$scratch/window.png" 20000 "$port") >"$scratch/app.log" 2>&1; then
  grep -q "with attitude data" "$scratch/app.log" ||
    fail "the unpacked application showed no attitude: $(cat "$scratch/app.log")"
else
  fail "the unpacked application failed: $(cat "$scratch/app.log")"
fi
kill "$sim" 2>/dev/null || true
wait "$sim" 2>/dev/null || true

[ "$failures" -eq 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "package $deb checked"
