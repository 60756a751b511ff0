// Shell helpers for window tests that drive a program with xdotool and look at it with ImageMagick. Each
// gesture goes out as one xdotool process: on a busy machine every process starts late, which would
// stretch a hold made of several and let the server's autorepeat add presses. Each look waits for what it
// checks (polls the screen, the caption or the process with a generous deadline), so a loaded machine
// makes a test slower, never wrong; a wait that gives up says so in notes.txt.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace velmora::test {

// The whole of a file a script wrote; empty when there is none.
inline std::string ReadFile(const std::filesystem::path &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The designer built beside the test program (build/app/velmora for build/tests/test_app_window).
inline std::filesystem::path DesignerExe() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "app" / "velmora";
}

// A fresh folder for one window test's script, output and screenshots, named by `prefix`, the process and
// the running test; kept after a failure for a look at what the test saw.
inline std::filesystem::path FreshScriptFolder(const std::string &prefix, const std::string &testName) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid()) + "_" + testName);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

inline constexpr const char *kWindowScriptHelpers = R"sh(
# Seconds any one wait may take before it gives up.
deadline=${VELMORA_WINDOW_WAIT:-150}
timedout() { echo "timed out after $deadline s: $*" >> notes.txt; return 1; }
# Gestures: a key held 20 ms, a click and a double click once the pointer rested on the place.
key() { xdotool keydown "$1" sleep 0.02 keyup "$1"; }
click() { xdotool mousemove "$1" "$2" sleep 0.15 mousedown 1 sleep 0.05 mouseup 1; }
dblclick() { xdotool mousemove "$1" "$2" sleep 0.15 click --repeat 2 --delay 80 1; }
shot() { import -window root "$1.png"; }
# A drag the way a person makes one on a slow window: pressed at X Y and moved on to X1 Y1, held there
# until shot NAME differs from shot BEFORE in more than MIN pixels of AREA (the window followed the held
# button), then moved to X2 Y2 and let go.
# Usage: dragseen BEFORE NAME AREA MIN X Y X1 Y1 X2 Y2
dragseen() {
  xdotool mousemove "$5" "$6" sleep 0.2 mousedown 1 sleep 0.1 mousemove "$7" "$8"
  shootuntil "$2" "changed '$1' '$2' '$3' '$4'"
  xdotool mousemove "$9" "${10}" sleep 0.2 mouseup 1
}
# Pixels inside AREA (WxH+X+Y) that differ between shots A and B (-1 when they cannot be compared).
differ() {
  local n
  n=$(compare -metric AE -extract "$3" "$1.png" "$2.png" null: 2>&1)
  n=${n%%.*}
  case $n in '' | *[!0-9]*) echo -1 ;; *) echo "$n" ;; esac
}
# Whether more than MIN (50) pixels inside AREA differ between shots A and B.
changed() { [ "$(differ "$1" "$2" "$3")" -gt "${4:-50}" ]; }
# Dark pixels (text on the light style) inside AREA of shot A.
dark() {
  convert "$1.png" -crop "$2" +repage -grayscale Average -threshold 39% -format '%[fx:round(w*h*(1-mean))]\n' info:
}
# Lines of text inside AREA of shot A: runs of rows that hold a dark pixel.
textlines() {
  convert "$1.png" -crop "$2" +repage -grayscale Average -threshold 39% txt:- |
    awk -F'[,:]' 'NR > 1 && /#000000/ { d[$2 + 0] = 1 }
                  END { for (y = 0; y <= 4096; ++y) { if ((y in d) && !p) n++; p = (y in d) } print n + 0 }'
}
# Takes shot NAME until CONDITION (evaluated after each shot) holds.
shootuntil() {
  local name=$1
  shift
  local end=$((SECONDS + deadline))
  while :; do
    shot "$name"
    eval "$*" && return 0
    [ $SECONDS -ge $end ] && { timedout "$name: $*"; return 1; }
    sleep 0.2
  done
}
# Takes shot NAME until it agrees with the one before inside AREA (up to 40 pixels: a caret may blink), so
# whatever input was given before has been drawn.
shootsettled() {
  shot "$1"
  cp "$1.png" "$1.previous.png"
  shootuntil "$1" "! changed '$1.previous' '$1' '$2' 40 || { cp '$1.png' '$1.previous.png'; false; }"
  rm -f "$1.previous.png"
}
# Until the caption of $win matches the extended regular expression; the last caption read goes to FILE.
captionuntil() {
  local end=$((SECONDS + deadline))
  while :; do
    xdotool getwindowname "$win" > "$2"
    grep -Eq "$1" "$2" && return 0
    [ $SECONDS -ge $end ] && { timedout "caption $1"; return 1; }
    sleep 0.3
  done
}
# Until a visible window whose caption matches the regular expression is found: its id goes to $win.
waitwin() {
  local end=$((SECONDS + deadline))
  while :; do
    win=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1)
    [ -n "$win" ] && return 0
    [ $SECONDS -ge $end ] && { timedout "window $1"; return 1; }
    sleep 0.3
  done
}
# Clock ticks (10 ms) of processor time process PID takes over 3 s.
cputicks() {
  local t0 t1
  t0=$(awk '{print $14 + $15}' "/proc/$1/stat")
  sleep 3
  t1=$(awk '{print $14 + $15}' "/proc/$1/stat")
  echo $((t1 - t0))
}
# Measures PID over 3 s until it takes fewer than LIMIT ticks (it may still finish what it was doing when
# it was told to rest); the last measure goes to FILE.
restsuntil() {
  local end=$((SECONDS + deadline))
  while :; do
    cputicks "$1" > "$3"
    [ "$(cat "$3")" -lt "$2" ] && return 0
    [ $SECONDS -ge $end ] && { timedout "rest of $1 below $2 ticks"; return 1; }
  done
}
# Until process PID has ended, at most SECONDS.
waitexit() {
  local end=$((SECONDS + $2))
  while kill -0 "$1" 2>/dev/null; do
    [ $SECONDS -ge $end ] && return 1
    sleep 0.1
  done
}
)sh";

// Helpers of scripts that drive the designer (after kWindowScriptHelpers): the places of its question and
// file dialog, the wait for the viewport's first picture, what shows that a dialog is up or gone, and a
// project opened through File > Open or saved through File > Save.
inline constexpr const char *kDesignerScriptHelpers = R"sh(
# A slow shader is slow in every run: the driver keeps no compiled shader between runs.
export MESA_SHADER_CACHE_DISABLE=true MESA_GLSL_CACHE_DISABLE=true MESA_SHADER_CACHE_DIR="$PWD/shader-cache"
question=400x150+300+300
dialog=565x410+230+185
# The white middle of a question or message box (centred on the window, over the view).
box=200x40+412+373
# The colours inside the viewport of shot A; whether shot A shows the main menu bar (its grey across the
# top); waitview: until the viewport shows a picture (the first frame may take long on a loaded machine),
# which has the menu bar above it as every picture of the designer has (notes.txt says when not).
colours() { convert "$1.png" -crop 560x400+420+80 +repage -format %k info: 2>/dev/null; }
menubar() {
  [ "$(convert "$1.png" -crop 300x4+300+3 +repage -fill white -opaque 'srgb(219,219,219)' -fill black \
       +opaque white -format '%[fx:round(w*h*mean)]' info:)" -eq 1200 ]
}
waitview() {
  shootuntil probe '[ "$(colours probe)" -gt 20 ]' || return 1
  menubar probe || echo 'a picture of the designer without the menu bar' >> notes.txt
}
# White pixels (the face of a dialog, a field) inside AREA of shot A: the window's own grey, the tree and
# the view have none to speak of.
white() {
  convert "$1.png" -crop "$2" +repage -grayscale Rec709Luma -threshold 95% -format '%[fx:round(w*h*mean)]\n' info:
}
# Whether shot A shows a file dialog: the white list of its files fills its area on both sides of the
# window's middle, beyond where a question or a message lies. A picture that merely differs from the one
# before (a box going away, the light moving) is not the dialog: keys given before it shows are not its own.
filedialog() { [ "$(white "$1" 140x250+245+250)" -gt 20000 ] && [ "$(white "$1" 150x250+630+250)" -gt 20000 ]; }
# Whether shot A shows a question or a message box in the window's middle, and no file dialog around it.
boxshown() { [ "$(white "$1" $box)" -gt 3000 ] && ! filedialog "$1"; }
# File > Open: the question answered Yes, the path typed into the file dialog, each once it is drawn (keys
# given before it showed never answer it); returns once the dialog has gone.
openproject() {
  key F2
  shootuntil open1 "boxshown open1"
  key Return
  shootuntil open2 "filedialog open2"
  xdotool type --delay 40 "$1"
  key Return
  shootuntil open3 "! filedialog open3"
}
# File > Save into FILE, shots NAME1..NAME3: the path typed into the file dialog once it is drawn, and the
# message that the project was stored answered with Return once the file is written and the message is
# drawn: the file is there while the dialog's last picture is still up, and the dialog goes before the
# message shows. Returns once the message has gone.
# Usage: saveproject FILE NAME
saveproject() {
  key ctrl+s
  shootuntil "$2"1 "filedialog '$2'1"
  xdotool type --delay 40 "$1"
  key Return
  shootuntil "$2"2 "[ -s '$1' ] && boxshown '$2'2"
  key Return
  shootuntil "$2"3 "[ \"\$(white '$2'3 $box)\" -lt 500 ]"
}
)sh";

} // namespace velmora::test
