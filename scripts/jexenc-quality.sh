#!/usr/bin/env bash
# Measures the picture quality jexenc reaches on a test clip: 10 s of
# 640 x 480 at 15 fps made with ImageMagick from photographs of a
# desktop-background package (a slow pan and zoom across one photograph, a
# cut, then a pan across another with a small picture sliding over it), with
# a stereo soundtrack. For each rate it encodes the clip, plays the movie
# with jexdump and prints the average RGB PSNR of the played frames against
# the source frames (ImageMagick's compare -metric PSNR), the bytes per
# second and the encoder's CPU time.
#
#   scripts/jexenc-quality.sh [BUILD_DIR] [RATES...]     (default: build 150k 300k 600k)
#
# Needs imagemagick, python3 and a background package with photographs
# (mate-backgrounds by default; set JEXENC_PHOTOS to two photographs to use
# others). Extra jexenc options can be given in JEXENC_OPTIONS.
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

work=${JEXENC_WORK:-$(mktemp -d)}
mkdir -p "$work/clip"
echo "working in $work" >&2

if [ ! -f "$work/clip/f_149.png" ]; then
  echo "making the clip..." >&2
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

printf '%-8s %10s %12s %10s %12s\n' rate "PSNR dB" "bytes/s" "CPU s" "frames/s"
for rate in "${rates[@]}"; do
  movie=$work/movie_$rate.jex
  start=$(date +%s.%N)
  TIMEFORMAT=%U
  cpu=$( { time "$jexenc" --quiet --rate "$rate" ${JEXENC_OPTIONS:-} --audio "$work/clip.wav" \
      "$work/clip/f_%03d.png" "$movie" 2> "$work/enc_$rate.log"; } 2>&1 )
  rm -rf "$work/dump_$rate"
  "$jexdump" "$movie" "$work/dump_$rate" 2> /dev/null
  total=0; count=0
  psnr_sum=$(for i in $(seq 0 149); do
    n=$(printf %05d $((i + 1)))
    compare -metric PSNR "$work/clip/f_$(printf %03d $i).png" "$work/dump_$rate/frame_$n.png" null: 2>&1 || true
    echo
  done | awk '{ v = ($1 == "inf") ? 99 : $1; s += v; n += 1 } END { printf "%.2f %d", s / n, n }')
  read -r psnr count <<< "$psnr_sum"
  size=$(stat -c %s "$movie")
  bps=$(awk -v s="$size" 'BEGIN { printf "%.0f", s / 10.0 }')
  fps=$(awk -v c="$cpu" 'BEGIN { printf "%.1f", 150 / c }')
  printf '%-8s %10s %12s %10s %12s\n' "$rate" "$psnr" "$bps" "$cpu" "$fps"
done
