#!/usr/bin/env bash
# GNOME Files with the extension, against the real manager and the web service stand-in: a member logs in,
# the demonstration filespace arrives in a mirror folder, and the file manager, shown on that folder,
# marks the synchronized folders with the synced emblem and offers the product's menu on a right click.
#   nautilus_smoke.sh BUILD EXTENSION SCREENSHOTS
# BUILD holds the manager and the stand-in (the test build), EXTENSION is an extension the file manager can
# load (a build without sanitizers), SCREENSHOTS the folder where the screenshots are kept.
# Runs in a mount namespace of its own, where a private folder is bound over the file manager's extension
# folder: nothing is installed on the machine. Starts its own Xvfb and session bus. Exits 0 on success,
# 1 on a failure, 77 when the file manager is not installed (scripts/test --desktop installs it).
set -euo pipefail

if [ -z "${HVX_SMOKE_NAMESPACE:-}" ]; then
  export HVX_SMOKE_NAMESPACE=1
  exec unshare --mount --propagation private "$0" "$@"
fi

build="$(realpath "$1")"
extension="$(realpath "$2")"
screenshots="$(realpath -m "$3")"
source="$(cd "$(dirname "$0")/../../../.." && pwd)"
if ! command -v nautilus >/dev/null; then
  echo "smoke: GNOME Files is not installed (scripts/test --desktop installs it)" >&2
  exit 77
fi

work="$(mktemp -d)"
pids=()
cleanup() {
  local status=$?
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  if [ "$status" -ne 0 ]; then
    for log in "$work"/*.log; do
      echo "---- $(basename "$log")" >&2
      tail -n 40 "$log" >&2
    done
  fi
  umount "$extension_folder" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "smoke: $*" >&2
  exit 1
}
# wait_for SECONDS COMMAND...: polls COMMAND every 0.2 s until it succeeds; false when it never did.
wait_for() {
  local limit=$(($1 * 5))
  shift
  for _ in $(seq "$limit"); do
    if "$@"; then return 0; fi
    sleep 0.2
  done
  return 1
}

# ---- the extension in a private folder over the file manager's, the project's emblems in a data folder ----
extension_folder="$(pkg-config --variable=extensiondir libnautilus-extension-4)"
mkdir -p "$work/extensions" "$work/share/icons/hicolor/scalable/emblems"
cp "$extension" "$work/extensions/"
mount --bind "$work/extensions" "$extension_folder"
cp "$source"/shell/nautilus/icons/*.svg "$work/share/icons/hicolor/scalable/emblems/"
export XDG_DATA_DIRS="$work/share:/usr/local/share:/usr/share"

# ---- the member's world: home, pipes, settings ----
export HOME="$work/home"
export HVX_PIPE_ROOT="$work/pipes"
export HVX_MACHINE_HIVE_DIR="$work/machine"
export HVX_USER_HIVE_DIR="$work/user"
export XDG_RUNTIME_DIR="$HVX_PIPE_ROOT/run/user/$(id -u)"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
mirror="$HOME/Handbook"

mkdir -p "$work/service"
"$build/testing/hvx_web_standin" --http --seed "$source/testing/demo/seed.json" --state "$work/service" --log \
  >"$work/standin.log" 2>&1 &
pids+=($!)
wait_for 60 grep -q '^root URL: ' "$work/standin.log" || fail "the service stand-in did not start"
root_url="$(sed -n 's/^root URL: //p' "$work/standin.log")"
"$build/testing/hvx_demo_setup" --url "${root_url%hvx/}" --sync-minutes 1 \
  --mirror "$mirror" 33333333-3333-3333-3333-333333333333 /Team >"$work/setup.log"

# The manager logs in at its terminal prompt: a pseudo-terminal fed from a pipe.
mkfifo "$work/terminal"
script -qfec "$build/manager/app/hvxmanager" "$work/manager.log" <"$work/terminal" >/dev/null 2>&1 &
pids+=($!)
exec 8>"$work/terminal"
wait_for 60 grep -q 'Member id: ' "$work/manager.log" || fail "the manager did not ask for a login"
printf 'ann\n' >&8
wait_for 20 grep -q 'Organization: ' "$work/manager.log" || fail "the manager did not ask for the organization"
printf 'example\n' >&8
wait_for 20 grep -q 'Password: ' "$work/manager.log" || fail "the manager did not ask for the password"
printf 'demo-pw-2048\n' >&8
# The first synchronization starts a minute after the login.
wait_for 180 test -d "$mirror/Guides" -a -d "$mirror/Notes" || fail "the filespace did not arrive in $mirror"

# ---- the file manager on a display and a session bus of its own ----
Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1280x1024x24 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
wait_for 20 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(cat "$work/display")"
export GDK_BACKEND=x11 GSK_RENDERER=cairo NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
unset WAYLAND_DISPLAY
dbus-run-session -- nautilus --new-window "$mirror" >"$work/nautilus.log" 2>&1 &
pids+=($!)

mkdir -p "$screenshots"
screen() { import -window root "$1"; }
# Pixels of the synced emblem (the theme's green check mark); the file manager itself draws nothing green.
green_pixels() {
  convert "$1" -depth 8 ppm:- | python3 -c '
import sys
data = sys.stdin.buffer.read()
fields, at = [], 0
while len(fields) < 4:
    while data[at:at + 1].isspace(): at += 1
    end = at
    while not data[end:end + 1].isspace(): end += 1
    fields.append(data[at:end]); at = end
pixels = data[at + 1:]
print(sum(1 for i in range(0, len(pixels), 3) if pixels[i + 1] > 110 and pixels[i + 1] > pixels[i] + 40 and pixels[i + 1] > pixels[i + 2] + 40))'
}
# The height of the part of the screen that differs between two screenshots (0 when none does).
changed_height() {
  compare -metric AE -fuzz 2% "$1" "$2" -compose src -highlight-color white -lowlight-color black "$work/diff.png" \
    2>/dev/null || true
  convert "$work/diff.png" -trim -format '%h' info: 2>/dev/null | sed 's/^1$/0/'
}
has_emblem() {
  screen "$work/now.png" && [ "$(green_pixels "$work/now.png")" -gt 20 ]
}
wait_for 60 has_emblem || {
  cp "$work/now.png" "$screenshots/emblems.png" 2>/dev/null || true
  fail "no synced emblem was shown on the mirror's folders"
}
cp "$work/now.png" "$screenshots/emblems.png"

# A right click on the background of the mirror: the menu has the product's entry. It is one row taller
# than the same menu on the background of a folder inside the mirror, which the manager does not offer.
menu_height() {
  local shot="$1"
  xdotool mousemove 700 450
  screen "$work/before.png"
  xdotool click 3
  local height=0
  for _ in $(seq 50); do
    sleep 0.2
    screen "$shot"
    height="$(changed_height "$work/before.png" "$shot")"
    if [ "$height" -gt 40 ]; then break; fi
  done
  sleep 0.5
  screen "$shot"
  changed_height "$work/before.png" "$shot"
  xdotool key Escape
  sleep 0.5
}
# The file manager's window names the folder it shows.
shows_folder() {
  xdotool search --onlyvisible --name "^$1( |\$)" >/dev/null 2>&1
}
# A menu is some rows of text: a height below that is no menu, and a comparison with it proves nothing.
menu_seen() {
  [ "$1" -gt 40 ] || fail "the right click $2 showed no menu ($1 px changed; screenshot $3)"
}
shows_folder "$(basename "$mirror")" || fail "the file manager does not show $mirror"
mirror_menu="$(menu_height "$screenshots/menu-on-mirror.png")"
menu_seen "$mirror_menu" "on the mirror" "$screenshots/menu-on-mirror.png"
xdotool key ctrl+l
sleep 0.5
xdotool type --delay 20 "$mirror/Guides"
xdotool key Return
wait_for 20 shows_folder Guides || fail "the file manager did not go to $mirror/Guides"
wait_for 20 has_emblem || true
sleep 1
plain_menu="$(menu_height "$screenshots/menu-inside-mirror.png")"
menu_seen "$plain_menu" "inside the mirror" "$screenshots/menu-inside-mirror.png"
echo "smoke: menu heights: on the mirror $mirror_menu px, inside it $plain_menu px"
[ "$mirror_menu" -gt $((plain_menu + 15)) ] || fail "the right click on the mirror showed no entry of the product"
echo "smoke: the synced emblem and the menu entry were shown (screenshots in $screenshots)"
