#!/usr/bin/env bash
# Takes the README's screenshots of the LV2 plug-ins in real hosts, on a virtual display:
#
#   ardour-plugin-window.png  Ardour 7 looping a drum track through Quenvar Stereo, with the
#                             plug-in's own window open (its UI, not the host's generic one)
#   ardour-mixer-strip.png    Ardour's mixer strip of that track, with the inline display's
#                             gain trace
#   jalv-plugin-window.png    jalv.gtk3 running Quenvar Stereo under a dummy JACK server,
#                             with drums played into it by jack-play
#
# Usage: scripts/screenshots.sh [--lv2-path DIR] [OUTPUT_FOLDER]
#   --lv2-path DIR  the folder holding quenvar.lv2 (default: build/native/lv2-path, made by
#                   `cmake --preset native && cmake --build --preset native`)
#   OUTPUT_FOLDER   where the PNGs go (default: docs/screenshots)
#
# It needs no network and no sound card: Ardour runs on its own "None (Dummy)" backend and
# jalv on `jackd -d dummy`. Everything runs with a temporary HOME (Ardour's configuration
# is prepared there so that it starts without its first-run and Audio/MIDI setup dialogs),
# and every process the script starts is stopped when it exits. The drums are a loop that
# sox assembles from the Colombo acoustic kit of hydrogen-drumkits; the plug-in shapes them
# with Attack 40 and Sustain -20, so that the curves and the gain trace move. Each picture
# is taken twice a second apart, and one in which nothing moved is refused: a host that
# stopped playing or a view that stopped drawing fails the run instead of a stale picture.
#
# The Debian packages it needs (it installs none of them):
#   ardour xvfb xdotool x11-utils imagemagick sox hydrogen-drumkits jackd2 jalv jack-tools
#
# Ardour's mixer offers no way to open a plug-in's window from a script, so the script
# double-clicks the plug-in's entry in the strip; the place is Ardour 7's default mixer
# layout in a 1600x1000 window (STRIP_* below). The plug-in's window is found by its title
# and captured whatever its size, so a new design of the UI needs no change here.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
lv2_path=$repo/build/native/lv2-path
out=$repo/docs/screenshots

while (($#)); do
    case $1 in
    --lv2-path) lv2_path=${2:?--lv2-path needs a folder}; shift 2 ;;
    -h | --help) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
    -*) echo "screenshots.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
    *) out=$1; shift ;;
    esac
done

keep_work=0
die() {
    echo "screenshots.sh: $*" >&2
    keep_work=1
    exit 1
}

# Each tool and the Debian package that brings it.
missing=()
for pair in Xvfb:xvfb xdotool:xdotool xwininfo:x11-utils import:imagemagick convert:imagemagick \
    sox:sox ardour:ardour ardour7-lua:ardour jackd:jackd2 jack_lsp:jackd2 jack_connect:jackd2 \
    jalv.gtk3:jalv jack-play:jack-tools; do
    command -v "${pair%%:*}" >/dev/null || missing+=("${pair#*:}")
done
kit=/usr/share/hydrogen/data/drumkits/ColomboAcousticDrumkit
[[ -d $kit ]] || missing+=(hydrogen-drumkits)
if ((${#missing[@]})); then
    die "missing tools; install them with: apt-get install $(printf '%s\n' "${missing[@]}" | sort -u | tr '\n' ' ')"
fi
[[ -f $lv2_path/quenvar.lv2/manifest.ttl ]] ||
    die "no bundle at $lv2_path/quenvar.lv2 (build it: cmake --preset native && cmake --build --preset native)"
lv2_path=$(cd "$lv2_path" && pwd)
mkdir -p "$out"
out=$(cd "$out" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/quenvar-screenshots.XXXXXX")
pids=()
cleanup() {
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        # A host that ignores the polite signal gets the hard one after five seconds.
        for _ in $(seq 50); do kill -0 "${pids[i]}" 2>/dev/null || break; sleep 0.1; done
        kill -9 "${pids[i]}" 2>/dev/null || true
    done
    if ((keep_work)); then echo "screenshots.sh: the logs are in $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export LV2_PATH=$lv2_path:/usr/lib/lv2
unset JACK_DEFAULT_SERVER

# wait_for SECONDS WHAT COMMAND...: polls COMMAND until it succeeds.
wait_for() {
    local seconds=$1 what=$2
    shift 2
    local deadline=$((SECONDS + seconds))
    until "$@" >/dev/null 2>&1; do
        ((SECONDS < deadline)) || die "$what did not happen within $seconds s"
        sleep 0.2
    done
}
# window_named CLASS TITLE: the host's own window of that title (not the UI's window inside
# it, which may carry the plug-in's name too).
window_named() {
    local w
    for w in $(xdotool search --onlyvisible --classname "$1" 2>/dev/null); do
        if [[ $(xdotool getwindowname "$w" 2>/dev/null) =~ $2 ]]; then
            echo "$w"
            return
        fi
    done
}
has_window() { [[ -n $(window_named "$1" "$2") ]]; }

# capture WINDOW FILE: the window's rectangle of the screen, so embedded windows come along.
capture() {
    local x y w h
    eval "$(xwininfo -id "$1" | awk '/Absolute upper-left X/{print "x=" $NF} /Absolute upper-left Y/{print "y=" $NF}
        /Width:/{print "w=" $NF} /Height:/{print "h=" $NF}')"
    crop "$2" "$w" "$h" "$x" "$y"
}
# crop FILE W H X Y: that rectangle of the screen, as a small PNG, taken twice a second apart:
# a picture that did not change is not of a view drawing what it hears.
crop() {
    import -window root -crop "$2x$3+$4+$5" +repage "$work/before.png"
    sleep 1
    import -window root -crop "$2x$3+$4+$5" +repage "$work/shot.png"
    local changed
    changed=$(compare -metric AE "$work/before.png" "$work/shot.png" null: 2>&1 || true)
    [[ $changed != 0 ]] || die "$(basename "$1"): nothing on the screen moved in a second"
    convert "$work/shot.png" -strip -define png:compression-level=9 "$1"
    echo "wrote $1 ($2x$3, $changed pixels changed in the last second)"
}

# The display: Xvfb picks a free number and writes it to the descriptor.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
wait_for 20 "Xvfb's start" test -s "$work/display"
DISPLAY=:$(cat "$work/display")
export DISPLAY

# The drums: two bars at 120 BPM, eighth-note hi-hats, kick and snare, at 48 kHz stereo.
hits=()
hit() { # FILE SECONDS GAIN
    local f=$work/hit${#hits[@]}.wav
    sox "$kit/$1.flac" -r 48000 -c 2 -b 24 "$f" vol "$3" pad "$2"
    hits+=("$f")
}
add() { awk -v a="$1" -v b="$2" 'BEGIN { print a + b }'; }
for bar in 0 2; do
    for eighth in 0 0.25 0.5 0.75 1 1.25 1.5 1.75; do hit hihat-closed-1 "$(add "$bar" "$eighth")" 0.5; done
    for beat in 0 1 1.25; do hit bassdrum-4mics-br-stereo-normal3 "$(add "$bar" "$beat")" 1; done
    for beat in 0.5 1.5; do hit snare-opaque-normal-mic-normal_shot2 "$(add "$bar" "$beat")" 1; done
done
sox -m "${hits[@]}" -b 24 "$work/loop.wav" trim 0 4 norm -1

# ---- Ardour ----------------------------------------------------------------------------
# Its configuration: not a new user (no first-run dialog), the dummy backend shown and
# started on its own with the state below (no Audio/MIDI setup dialog).
ardour_config=$HOME/.config/ardour7
mkdir -p "$ardour_config"
touch "$ardour_config/.a7"
cat >"$ardour_config/config" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
    <Option name="try-autostart-engine" value="1"/>
  </Config>
  <Extra>
    <AudioMIDISetup>
      <EngineStates>
        <State backend="None (Dummy)" driver="Normal Speed" device="Silence" input-device="" output-device="" sample-rate="48000" buffer-size="256" n-periods="0" input-latency="0" output-latency="0" lm-input="" lm-output="" active="1" use-buffered-io="0" midi-option="1 in, 1 out, Silence" lru="1">
          <MIDIDevices/>
        </State>
      </EngineStates>
    </AudioMIDISetup>
  </Extra>
</Ardour>
EOF

# The session, made headless: a stereo track with the plug-in, Attack 40 and Sustain -20.
# Ardour's Lua has no import outside the editor, so the loop's two channels go into the
# session's audio folder and the sources, the region and the loop range into its file.
session=$work/session
cat >"$work/session.lua" <<'EOF'
local dir, len = os.getenv("SESSION_DIR"), os.getenv("LOOP_SUPERCLOCKS")
AudioEngine:set_backend("None (Dummy)", "", "")
AudioEngine:start(false)
local s = create_session(dir, "shots", 48000)
assert(s, "no session")
local track = s:new_audio_track(2, 2, nil, 1, "Drums", ARDOUR.PresentationInfo.max_order,
  ARDOUR.TrackMode.Normal, true):front()
local p = ARDOUR.LuaAPI.new_plugin(s, "urn:quenvar:stereo", ARDOUR.PluginType.LV2, "")
assert(not p:isnil(), "Quenvar Stereo not found on LV2_PATH")
track:add_processor_by_index(p, 0, nil, true)
local plugin, control = p:to_insert():plugin(0), 0
for i = 0, plugin:parameter_count() - 1 do
  if plugin:parameter_is_control(i) then
    local label = plugin:parameter_label(i)
    if label == "Attack" then ARDOUR.LuaAPI.set_processor_param(p, control, 40) end
    if label == "Sustain" then ARDOUR.LuaAPI.set_processor_param(p, control, -20) end
    control = control + 1
  end
end
s:save_state("", false, false, false, false, false)
close_session()

local path = dir .. "/shots.ardour"
local f = assert(io.open(path))
local x = f:read("a")
f:close()
local function region(id, whole)
  return '<Region name="drums" muted="0" opaque="1" locked="0" video-locked="0" automatic="0" whole-file="' .. whole ..
    '" import="0" external="0" sync-marked="0" left-of-split="0" right-of-split="0" hidden="0" position-locked="0"' ..
    ' valid-transients="0" start="a0" length="a' .. len .. '@a0" position="a0" sync-position="a0" ancestral-start="a0"' ..
    ' ancestral-length="a0@a0" stretch="1" shift="1" layering-index="0" tags="" id="' .. id .. '" type="audio"' ..
    ' envelope-active="0" default-fade-in="0" default-fade-out="0" fade-in-active="1" fade-out-active="1"' ..
    ' scale-amplitude="1" channels="2" source-0="90001" source-1="90002" master-source-0="90001" master-source-1="90002"/>'
end
local function source(id, name)
  return '<Source name="' .. name .. '" type="audio" flags="" id="' .. id .. '" captured-for="" origin="" gain="1" channel="0"/>'
end
local n
x, n = x:gsub("<Sources/>", function() return "<Sources>" .. source(90001, "drums-L.wav") .. source(90002, "drums-R.wav") .. "</Sources>" end, 1)
assert(n == 1, "no Sources")
x, n = x:gsub("<Regions/>", function() return "<Regions>" .. region(90011, 1) .. "</Regions>" end, 1)
assert(n == 1, "no Regions")
x, n = x:gsub("<Locations/>", function()
  return '<Locations><Location id="90021" name="Loop" start="a0" end="a' .. len .. '" flags="IsAutoLoop" locked="0" timestamp="0" cue="0"/></Locations>'
end, 1)
assert(n == 1, "no Locations")
x, n = x:gsub('(<Playlist [^>]*name="Drums"[^>]*)/>', function(head) return head .. ">" .. region(90012, 0) .. "</Playlist>" end, 1)
assert(n == 1, "no playlist of the track")
f = assert(io.open(path, "w"))
f:write(x)
f:close()
print("session ready")
EOF
# Ardour 7 counts time in superclocks, 282240000 a second: 5880 a sample at 48 kHz.
frames=$(soxi -s "$work/loop.wav")
SESSION_DIR=$session LOOP_SUPERCLOCKS=$((frames * 5880)) ardour7-lua "$work/session.lua" >"$work/session.log" 2>&1 ||
    die "ardour7-lua could not make the session: $(grep -E 'Error|assert' "$work/session.log" | tail -n 3)"
grep -q "session ready" "$work/session.log" ||
    die "ardour7-lua could not make the session: $(tail -n 3 "$work/session.log")"
audio=$(echo "$session"/interchange/*/audiofiles)
sox "$work/loop.wav" "$audio/drums-L.wav" remix 1
sox "$work/loop.wav" "$audio/drums-R.wav" remix 2

ardour --no-splash --no-announcements "$session/shots.ardour" >"$work/ardour.log" 2>&1 &
ardour_pid=$!
pids+=("$ardour_pid")
wait_for 90 "Ardour's window with the session" has_window ardour '^shots - Ardour$'
main=$(window_named ardour '^shots - Ardour$')
xdotool windowmove "$main" 0 0 windowsize --sync "$main" 1600 1000
xdotool windowfocus --sync "$main"
sleep 1
xdotool key l # Transport/Loop: play the loop range, over and over
sleep 1
xdotool key alt+m # show the mixer
# The inline display draws the gain of the last four seconds: let it fill.
sleep 6
STRIP_X=325 STRIP_Y=95 STRIP_W=120 STRIP_H=450 # the first strip: name, processors, panner
crop "$out/ardour-mixer-strip.png" "$STRIP_W" "$STRIP_H" "$STRIP_X" "$STRIP_Y"

# Double-click the plug-in's entry, the first in the strip's processor box.
xdotool mousemove $((STRIP_X + 67)) $((STRIP_Y + 112)) click --repeat 2 --delay 80 1
wait_for 30 "the plug-in's window in Ardour" has_window ardour 'Quenvar Stereo'
sleep 4 # a few bars of drums through the analyzer
capture "$(window_named ardour 'Quenvar Stereo')" "$out/ardour-plugin-window.png"
kill "$ardour_pid" 2>/dev/null || true

# ---- jalv under JACK -------------------------------------------------------------------
export JACK_DEFAULT_SERVER=quenvar-shots-$$
jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
pids+=($!)
wait_for 20 "the JACK server's start" jack_lsp
jalv.gtk3 -n quenvar -c attack=40 -c sustain=-20 urn:quenvar:stereo >"$work/jalv.log" 2>&1 &
pids+=($!)
wait_for 30 "jalv's ports" sh -c 'jack_lsp | grep -qx quenvar:in_r'
wait_for 30 "jalv's window" has_window jalv '^Quenvar Stereo'
sox "$work/loop.wav" "$work/long.wav" repeat 29 # two minutes: plenty for a screenshot
jack-play "$work/long.wav" >"$work/jack-play.log" 2>&1 &
pids+=($!)
wait_for 20 "jack-play's ports" sh -c 'jack_lsp | grep -q "^jack-play"'
players=$(jack_lsp | grep '^jack-play' | head -n 2)
jack_connect "$(sed -n 1p <<<"$players")" quenvar:in_l
jack_connect "$(sed -n 2p <<<"$players")" quenvar:in_r
sleep 5
capture "$(window_named jalv '^Quenvar Stereo')" "$out/jalv-plugin-window.png"
