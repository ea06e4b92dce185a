#!/usr/bin/env bash
# End to end through the library: the synthetic bracket in every mode,
# layout pair, scrap memory and file kind, then the real brackets (when
# present) in every mode.
#   fuse_test.sh TARVEX WORKDIR [BRACKETS_DIR]
set -u
tool=$1
work=$2
brackets=${3:-}
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

is_png() { [ "$(head -c 8 "$1" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ]; }
is_jpeg() { [ "$(head -c 3 "$1" | od -An -tx1 | tr -d ' \n')" = ffd8ff ]; }

# run_fuse OUT ARGS...: a successful run writes OUT and one summary line.
run_fuse() {
  local out=$1
  shift
  if ! "$tool" fuse "$@" -o "$out" >stdout.txt 2>stderr.txt; then
    fail "fuse $* -o $out: $(cat stderr.txt)"
    return 1
  fi
  [ -s "$out" ] || { fail "fuse $* -o $out wrote nothing"; return 1; }
  [ "$(wc -l <stdout.txt)" -eq 1 ] || { fail "fuse $*: stdout is not one summary line: $(cat stdout.txt)"; return 1; }
  grep -Eq "^tarvex: (fused|ran|copied) [0-9]+x[0-9]+ .* in [0-9.]+ ms( \(.*\))?$" stdout.txt ||
    { fail "fuse $*: odd summary: $(cat stdout.txt)"; return 1; }
  echo "ok: $(cat stdout.txt)"
}

"$tool" synth s --size 256x192 >/dev/null || fail "synth"
S="s/se.png s/ae.png s/le.png"

for mode in hdr strong light medium two-frame; do
  run_fuse "m-$mode.png" $S --mode "$mode" && { is_png "m-$mode.png" || fail "m-$mode.png is not a PNG"; }
done
grep -q "^tarvex: ran .*two-frame mode builds no fused frame" stdout.txt || fail "two-frame summary should say no fused frame was built"
run_fuse hdr-noreg.png $S --no-registration
run_fuse hdr-dual.png $S --cores 2
run_fuse q.jpg $S --quality 80 && { is_jpeg q.jpg || fail "q.jpg is not a JPEG"; }
run_fuse sheet-out.png $S --contact-sheet sheet.png && { is_png sheet.png || fail "no contact sheet"; }

# Layout pairs, raw results of the right size.
pairs="yuyv:yuyv uyvy:uyvy uyvy:yuyv nv16:nv16 nv16:yuyv nv61:nv61 nv61:nv16 yu16:yu16 yu16:yuyv nv12:nv12"
for pair in $pairs; do
  in=${pair%:*} out=${pair#*:}
  run_fuse "p-$in-$out.yuv" $S --layout "$in" --out-layout "$out" || continue
  want=$((256 * 192 * 2))
  [ "$out" = nv12 ] && want=$((256 * 192 * 3 / 2))
  [ "$(stat -c %s "p-$in-$out.yuv")" -eq "$want" ] || fail "p-$in-$out.yuv has $(stat -c %s "p-$in-$out.yuv") bytes, wanted $want"
done
# Scrap-memory processing.
for pair in yuyv:yuyv nv16:yuyv nv12:nv12; do
  in=${pair%:*} out=${pair#*:}
  run_fuse "scrap-$in.png" $S --scrap --layout "$in" --out-layout "$out"
done
# Raw frames in, a layout extension out; the result reads back as input.
run_fuse p.nv16 $S --layout nv16
run_fuse raw-in.png p.nv16 p.nv16 p.nv16 --size 256x192 --mode two-frame

# JPEG inputs (each made by "fusing" three equal frames, which copies them).
for f in se ae le; do
  "$tool" fuse s/$f.png s/$f.png s/$f.png -o j-$f.jpg --quality 95 >/dev/null || fail "making j-$f.jpg"
done
run_fuse from-jpeg.png j-se.jpg j-ae.jpg j-le.jpg && { grep -q "^tarvex: fused" stdout.txt || fail "jpeg bracket not fused"; }
# Raw .yuv frames with --layout, and raw output in another layout.
run_fuse p-se.yuv s/se.png s/se.png s/se.png --layout yu16
run_fuse p-ae.yuv s/ae.png s/ae.png s/ae.png --layout yu16
run_fuse p-le.yuv s/le.png s/le.png s/le.png --layout yu16
run_fuse yu16.yuyv p-se.yuv p-ae.yuv p-le.yuv --layout yu16 --size 256x192 &&
  { [ "$(stat -c %s yu16.yuyv)" -eq $((256 * 192 * 2)) ] || fail "yu16.yuyv has the wrong size"; }
# A tuning file, and the core count the library ran with.
printf '[HDR]\nColorSaturation = 2\n' >tuning.ini
run_fuse tuned.png $S --mode strong --tuning tuning.ini
run_fuse dual.png $S --cores 2 && { grep -q ", 2 cores:" stdout.txt || fail "--cores 2 not in the summary: $(cat stdout.txt)"; }

# Three equal exposures are not fused; the summary says what happened.
run_fuse same.png s/ae.png s/ae.png s/ae.png && { grep -q "^tarvex: copied" stdout.txt || fail "equal exposures: $(cat stdout.txt)"; }
grep -q "^tarvex: fused" <("$tool" fuse $S -o fused.png) || fail "the synthetic bracket was not fused"

# Progress bar (forced, as ctest's stderr is no terminal) and library log.
"$tool" fuse $S -o prog.png --progress >/dev/null 2>stderr.txt || fail "--progress run"
grep -q "100%" stderr.txt || fail "--progress drew no bar: $(head -c 200 stderr.txt)"
"$tool" fuse $S -o verbose.png --verbose >/dev/null 2>stderr.txt || fail "--verbose run"
grep -q "Tarvex" stderr.txt || fail "--verbose shows no library log"
"$tool" fuse $S -o quiet.png >/dev/null 2>stderr.txt || fail "plain run"
[ -s stderr.txt ] && fail "a run without a terminal wrote to stderr: $(head -c 200 stderr.txt)"

# On a terminal the bar appears by itself (util-linux script gives one).
if command -v script >/dev/null 2>&1; then
  script -qec "'$tool' fuse $S -o tty.png" /dev/null >tty.txt 2>&1 || fail "run on a terminal"
  grep -q "fusing \[#" tty.txt || fail "no progress bar on a terminal: $(head -c 200 tty.txt)"
fi

# The real brackets, every mode.
if [ -n "$brackets" ] && [ -d "$brackets" ]; then
  for scene in "$brackets"/*/; do
    name=$(basename "$scene")
    [ -f "$scene/se.png" ] || continue
    for mode in hdr strong light medium two-frame; do
      run_fuse "$name-$mode.png" "$scene/se.png" "$scene/ae.png" "$scene/le.png" --mode "$mode"
    done
    w=$(sed -n 's/^width: *//p' "$scene/meta.txt")
    h=$(sed -n 's/^height: *//p' "$scene/meta.txt")
    [ -n "$w" ] && run_fuse "$name-nv16.png" "$scene/se.nv16" "$scene/ae.nv16" "$scene/le.nv16" --size "${w}x$h" --scrap
  done
else
  echo "note: no real brackets at '$brackets', skipped them"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all fusion runs passed"
