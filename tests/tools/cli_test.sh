#!/usr/bin/env bash
# The command line's failure contract: every bad input gives exactly one
# line on stderr starting with "tarvex: error:", a non-zero exit code, and
# no output file (nor a temporary one left behind). Also: synth is
# deterministic and its shift is what it says.
#   cli_test.sh TARVEX WORKDIR
set -u
tool=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# expect_error CODE PATTERN OUTFILE -- ARGS...
expect_error() {
  local code=$1 pattern=$2 out=$3
  shift 4
  rm -f stdout.txt stderr.txt
  "$tool" "$@" >stdout.txt 2>stderr.txt
  local rc=$?
  local lines
  lines=$(wc -l <stderr.txt)
  if [ "$rc" -ne "$code" ]; then fail "$* -> exit $rc, wanted $code ($(cat stderr.txt))"; return; fi
  if [ "$lines" -ne 1 ]; then fail "$* -> $lines lines on stderr: $(cat stderr.txt)"; return; fi
  if ! grep -q "^tarvex: error: " stderr.txt; then fail "$* -> no error prefix: $(cat stderr.txt)"; return; fi
  if ! grep -q -- "$pattern" stderr.txt; then fail "$* -> '$(cat stderr.txt)' lacks '$pattern'"; return; fi
  if [ -s stdout.txt ]; then fail "$* -> wrote to stdout: $(cat stdout.txt)"; return; fi
  if [ -n "$out" ] && [ -e "$out" ]; then fail "$* -> left $out behind"; return; fi
  if ls -a | grep -q '\.tmp-'; then fail "$* -> left a temporary file: $(ls -a | grep '\.tmp-')"; rm -f .*.tmp-*; return; fi
  echo "ok: $* -> $(cat stderr.txt)"
}

"$tool" synth b --size 256x192 --shift 3,-2 >/dev/null || fail "synth into b"
"$tool" synth b2 --size 256x192 --shift 3,-2 >/dev/null || fail "synth into b2"
for f in se ae le; do
  cmp -s "b/$f.png" "b2/$f.png" || fail "synth is not deterministic ($f.png differs)"
done
"$tool" synth small --size 128x128 >/dev/null || fail "synth 128x128"
printf 'not an image\n' >text.png
head -c 100 b/ae.png >truncated.png
head -c $((2 * 130 * 128)) /dev/zero >odd.yuyv
head -c 1000 /dev/zero >short.yuyv
mkdir -p adir.png

# Command line.
expect_error 2 "no command" "" --
expect_error 2 "unknown command" "" -- frobnicate
expect_error 2 "three images" out.png -- fuse b/se.png b/ae.png -o out.png
expect_error 2 "needs an output" "" -- fuse b/se.png b/ae.png b/le.png
expect_error 2 "bad --mode" out.png -- fuse b/se.png b/ae.png b/le.png -o out.png --mode ultra
expect_error 2 "bad --cores" out.png -- fuse b/se.png b/ae.png b/le.png -o out.png --cores 3
expect_error 2 "bad --layout" out.png -- fuse b/se.png b/ae.png b/le.png -o out.png --layout rgb
expect_error 2 "bad --quality" out.jpg -- fuse b/se.png b/ae.png b/le.png -o out.jpg --quality 0
expect_error 2 "unknown option" out.png -- fuse b/se.png b/ae.png b/le.png -o out.png --fast
expect_error 2 "needs a value" "" -- fuse b/se.png b/ae.png b/le.png --mode
expect_error 2 "unknown extension" out.bmp -- fuse b/se.png b/ae.png b/le.png -o out.bmp
expect_error 2 "must name a .png" out.png -- fuse b/se.png b/ae.png b/le.png -o out.png --contact-sheet s.jpg
expect_error 2 "not available" out.png -- fuse b/se.png b/ae.png b/le.png -o out.png --scrap --layout yu16
expect_error 2 "not available" out.png -- fuse b/se.png b/ae.png b/le.png -o out.png --layout nv12 --out-layout yuyv
expect_error 2 "names layout" out.nv16 -- fuse b/se.png b/ae.png b/le.png -o out.nv16 --out-layout yuyv
expect_error 2 "unsupported size" sd -- synth sd --size 130x128
expect_error 2 "unsupported size" sd -- synth sd --size 5476x128
expect_error 2 "bad --size" sd -- synth sd --size big
expect_error 2 "too large" sd -- synth sd --size 256x192 --shift 40,0
expect_error 2 "bad --shift" sd -- synth sd --shift 4

# Inputs.
expect_error 1 "cannot read 'missing.png'" out.png -- fuse missing.png b/ae.png b/le.png -o out.png
expect_error 1 "is a directory" out.png -- fuse adir.png b/ae.png b/le.png -o out.png
expect_error 1 "not a PNG, JPEG or TIFF" out.png -- fuse text.png b/ae.png b/le.png -o out.png
expect_error 1 "cannot decode" out.png -- fuse truncated.png b/ae.png b/le.png -o out.png
expect_error 1 "mismatched sizes" out.png -- fuse small/se.png b/ae.png b/le.png -o out.png
expect_error 1 "unsupported size 130x128" out.png -- fuse odd.yuyv odd.yuyv odd.yuyv --size 130x128 -o out.png
expect_error 1 "holds 1000 bytes" out.png -- fuse short.yuyv short.yuyv short.yuyv --size 256x192 -o out.png
expect_error 2 "needs --size" out.png -- fuse short.yuyv short.yuyv short.yuyv -o out.png
expect_error 2 "needs --layout" out.png -- fuse x.yuv x.yuv x.yuv --size 256x192 -o out.png
expect_error 1 "not --size 320x240" out.png -- fuse b/se.png b/ae.png b/le.png --size 320x240 -o out.png
expect_error 1 "not a directory" "" -- synth text.png
expect_error 1 "cannot read tuning file" out.png -- fuse b/se.png b/ae.png b/le.png -o out.png --tuning none.ini
expect_error 1 "cannot write" no/such/dir/out.png -- fuse b/se.png b/ae.png b/le.png -o no/such/dir/out.png

# A library status in words: two-frame mode registers into the output
# buffer, which scrap-memory processing does not have.
expect_error 1 "status 20 (registration" out.png -- fuse b/se.png b/ae.png b/le.png -o out.png --mode two-frame --scrap

# A failing run leaves an existing output as it was.
printf 'old\n' >keep.png
expect_error 1 "mismatched sizes" "" -- fuse small/se.png b/ae.png b/le.png -o keep.png
[ "$(cat keep.png)" = old ] || fail "a failed run changed keep.png"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all command-line checks passed"
