#!/usr/bin/env bash
# Measures the picture quality jexenc reaches on a test clip of 10 s of
# 640 x 480 at 15 fps made with ImageMagick from photographs of a
# desktop-background package, with a stereo soundtrack:
#
#   pan   (default) a slow pan and zoom across one photograph, a cut, then a
#         pan across another with a small picture sliding over it;
#   fade  a cutscene's colours: a fade in from black to one photograph, a
#         hold, a cross-fade to another, a hold, a fade to black and black.
#
# For each rate it encodes the clip, plays the movie with jexdump and
# prints the average RGB PSNR of the played frames against the source
# frames (ImageMagick's compare -metric PSNR), the worst frame, the bytes
# per second and the encoder's CPU time.
#
#   scripts/jexenc-quality.sh [BUILD_DIR] [RATES...]     (default: build 150k 300k 600k)
#
# Needs imagemagick, python3 and a background package with photographs
# (mate-backgrounds by default; set JEXENC_PHOTOS to three photographs to
# use others). JEXENC_CLIP chooses the clip; extra jexenc options can be
# given in JEXENC_OPTIONS (--high-colour for the 16-bit figure to compare
# with).
set -euo pipefail

build=${1:-build}
shift || true
rates=("$@")
[ ${#rates[@]} -eq 0 ] && rates=(150k 300k 600k)
jexenc=$build/tools/jexenc/jexenc
jexdump=$build/tools/jexdump/jexdump
for tool in "$jexenc" "$jexdump"; do
  [ -x "$tool" ] || { echo "missing $tool: build it first" >&2; exit 2; }
done
for cmd in convert compare python3; do
  command -v $cmd > /dev/null || { echo "needs $cmd (apt-get install imagemagick python3)" >&2; exit 2; }
done
read -r -a photos <<< "${JEXENC_PHOTOS:-/usr/share/backgrounds/mate/nature/Garden.jpg /usr/share/backgrounds/mate/nature/Storm.jpg /usr/share/backgrounds/mate/nature/LadyBird.jpg}"
for p in "${photos[@]}"; do
  [ -f "$p" ] || { echo "missing photograph $p (apt-get install mate-backgrounds)" >&2; exit 2; }
done

clip=${JEXENC_CLIP:-pan}
case $clip in pan|fade) ;; *) echo "JEXENC_CLIP is pan or fade" >&2; exit 2 ;; esac
work=${JEXENC_WORK:-$(mktemp -d)}
mkdir -p "$work/clip"
echo "working in $work" >&2
made=$(cat "$work/clip/made" 2> /dev/null || true)
if [ "$made" != "$clip" ]; then
  rm -f "$work/clip/"f_*.png "$work/clip/made"
fi

if [ ! -f "$work/clip/f_149.png" ] && [ "$clip" = fade ]; then
  echo "making the fade clip..." >&2
  convert "${photos[0]}" -resize 640x480^ -gravity center -extent 640x480 "$work/fa.png"
  convert "${photos[1]}" -resize 640x480^ -gravity center -extent 640x480 "$work/fb.png"
  frame() { printf '%s/clip/f_%03d.png' "$work" "$1"; }
  for i in $(seq 0 149); do
    if [ "$i" -lt 20 ]; then      # fade in from black
      convert "$work/fa.png" -evaluate multiply "$(awk -v i="$i" 'BEGIN { print i / 20 }')" "$(frame "$i")"
    elif [ "$i" -lt 45 ]; then    # hold
      cp "$work/fa.png" "$(frame "$i")"
    elif [ "$i" -lt 75 ]; then    # cross-fade
      composite -blend "$(( (i - 44) * 100 / 30 ))" "$work/fb.png" "$work/fa.png" "$(frame "$i")"
    elif [ "$i" -lt 110 ]; then   # hold
      cp "$work/fb.png" "$(frame "$i")"
    elif [ "$i" -lt 140 ]; then   # fade to black
      convert "$work/fb.png" -evaluate multiply "$(awk -v i="$i" 'BEGIN { print (139 - i) / 30 }')" "$(frame "$i")"
    else                          # black
      convert -size 640x480 xc:black PNG24:"$(frame "$i")"
    fi
  done
fi

if [ ! -f "$work/clip/f_149.png" ]; then
  echo "making the pan clip..." >&2
  convert "${photos[0]}" -resize 1600x1200^ -gravity center -extent 1600x1200 "$work/a.png"
  convert "${photos[1]}" -resize 1400x700^ -gravity center -extent 1400x700 "$work/b.png"
  convert "${photos[2]}" -resize 160x120^ -gravity center -extent 160x120 "$work/small.png"
  for i in $(seq 0 74); do
    # Slow pan and zoom: the window shrinks from 1200 x 900 to 960 x 720.
    w=$((1200 - i * 240 / 74)); h=$((w * 3 / 4))
    x=$((i * 4)); y=$((i * 2))
    convert "$work/a.png" -crop ${w}x${h}+${x}+${y} +repage -resize 640x480! \
      "$work/clip/f_$(printf %03d $i).png"
  done
  for i in $(seq 75 149); do
    j=$((i - 75))
    x=$((j * 8)); sx=$((20 + j * 6)); sy=$((300 - j * 2))
    convert "$work/b.png" -crop 640x480+${x}+100 +repage "$work/small.png" \
      -geometry +${sx}+${sy} -composite "$work/clip/f_$(printf %03d $i).png"
  done
fi
if [ ! -f "$work/clip.wav" ]; then
  python3 - "$work/clip.wav" <<'EOF'
import math, struct, sys, wave
rate = 44100
with wave.open(sys.argv[1], 'wb') as w:
    w.setnchannels(2); w.setsampwidth(2); w.setframerate(rate)
    frames = bytearray()
    for i in range(rate * 10):
        t = i / rate
        env = 0.5 + 0.5 * math.sin(2 * math.pi * 0.5 * t)
        l = 7000 * env * math.sin(2 * math.pi * 220 * t) + 2000 * math.sin(2 * math.pi * 330 * t)
        r = 7000 * (1 - env) * math.sin(2 * math.pi * 277 * t) + 2000 * math.sin(2 * math.pi * 440 * t)
        frames += struct.pack('<hh', int(l), int(r))
    w.writeframes(bytes(frames))
EOF
fi
echo "$clip" > "$work/clip/made"

printf '%-8s %10s %16s %12s %10s %12s\n' rate "PSNR dB" "worst dB (frame)" "bytes/s" "CPU s" \
  "frames/s"
for rate in "${rates[@]}"; do
  movie=$work/movie_$rate.jex
  start=$(date +%s.%N)
  TIMEFORMAT=%U
  cpu=$( { time "$jexenc" --quiet --rate "$rate" ${JEXENC_OPTIONS:-} --audio "$work/clip.wav" \
      "$work/clip/f_%03d.png" "$movie" 2> "$work/enc_$rate.log"; } 2>&1 )
  rm -rf "$work/dump_$rate"
  "$jexdump" "$movie" "$work/dump_$rate" 2> /dev/null
  scores=$(for i in $(seq 0 149); do
    n=$(printf %05d $((i + 1)))
    compare -metric PSNR "$work/clip/f_$(printf %03d $i).png" "$work/dump_$rate/frame_$n.png" null: 2>&1 || true
    echo
  done | awk '{ v = ($1 == "inf") ? 99 : $1; s += v; n += 1; if (n == 1 || v < w) { w = v; wf = n } }
              END { printf "%.2f %.2f %d", s / n, w, wf }')
  read -r psnr worst worst_frame <<< "$scores"
  size=$(stat -c %s "$movie")
  bps=$(awk -v s="$size" 'BEGIN { printf "%.0f", s / 10.0 }')
  fps=$(awk -v c="$cpu" 'BEGIN { printf "%.1f", 150 / c }')
  printf '%-8s %10s %16s %12s %10s %12s\n' "$rate" "$psnr" "$worst ($worst_frame)" "$bps" "$cpu" "$fps"
done
