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
for size in " 256x192" "256x 192" "+256x192" "256x+192" "256 x192" "256x192 " "0x0x8"; do
  expect_error 2 "bad --size" sd -- synth sd --size "$size"
done
expect_error 2 "too large" sd -- synth sd --size 256x192 --shift 40,0
expect_error 2 "bad --shift" sd -- synth sd --shift 4

# Inputs.
expect_error 1 "cannot read 'missing.png'" out.png -- fuse missing.png b/ae.png b/le.png -o out.png
expect_error 1 "is a directory" out.png -- fuse adir.png b/ae.png b/le.png -o out.png
expect_error 1 "not a PNG, JPEG or TIFF" out.png -- fuse text.png b/ae.png b/le.png -o out.png
expect_error 1 "cannot decode" out.png -- fuse truncated.png b/ae.png b/le.png -o out.png
expect_error 1 "mismatched sizes" out.png -- fuse small/se.png b/ae.png b/le.png -o out.png
expect_error 2 "need an even width" out.png -- fuse odd.yuyv odd.yuyv odd.yuyv --size 131x128 -o out.png
expect_error 1 "holds 1000 bytes" out.png -- fuse short.yuyv short.yuyv short.yuyv --size 256x192 -o out.png
expect_error 2 "needs --size" out.png -- fuse short.yuyv short.yuyv short.yuyv -o out.png
expect_error 2 "needs --layout" out.png -- fuse x.yuv x.yuv x.yuv --size 256x192 -o out.png
expect_error 1 "not --size 320x240" out.png -- fuse b/se.png b/ae.png b/le.png --size 320x240 -o out.png
expect_error 1 "not a directory" "" -- synth text.png
expect_error 1 "cannot read tuning file" out.png -- fuse b/se.png b/ae.png b/le.png -o out.png --tuning none.ini
expect_error 1 "cannot write" no/such/dir/out.png -- fuse b/se.png b/ae.png b/le.png -o no/such/dir/out.png
mkdir -p tdir
expect_error 2 "not a regular file (a directory)" out.png -- fuse b/se.png b/ae.png b/le.png -o out.png --tuning tdir

# One file named twice, also by other spellings and through a link.
ln -sf same.png link.png
expect_error 2 "name the same file" same.png -- fuse b/se.png b/ae.png b/le.png -o same.png --contact-sheet same.png
expect_error 2 "name the same file" same.png -- fuse b/se.png b/ae.png b/le.png -o same.png --contact-sheet ./b/../same.png
expect_error 2 "name the same file" same.png -- fuse b/se.png b/ae.png b/le.png -o "$PWD/same.png" --contact-sheet same.png
printf 'x' >same.png
expect_error 2 "name the same file" "" -- fuse b/se.png b/ae.png b/le.png -o link.png --contact-sheet same.png
[ "$(cat same.png)" = x ] || fail "a refused run changed same.png"
rm -f same.png link.png
expect_error 2 "would overwrite the input" "" -- fuse b/se.png b/ae.png b/le.png -o ./b/ae.png

# Sizes the library cannot take are padded and cropped back; above its
# limit they are refused with the limit named (PNGs of one colour are
# cheap to write at any size).
head -c $((2 * 5476 * 128)) /dev/zero >wide.yuyv
expect_error 1 "at most 5472 pixels a side" out.png -- fuse wide.yuyv wide.yuyv wide.yuyv --size 5476x128 -o out.png
"$tool" fuse b/se.png b/ae.png b/le.png -o pad.png --verbose >/dev/null 2>verbose.txt || fail "fuse 256x192 failed"
grep -q "padded" verbose.txt && fail "256x192 was padded"

# A contact sheet that cannot be written (larger than the file size limit
# allows, while the result is not) leaves neither file.
(trap '' XFSZ; ulimit -f 100; "$tool" fuse b/se.png b/ae.png b/le.png -o r.png --contact-sheet s.png) >/dev/null 2>sheet.txt
rc=$?
if [ "$rc" -ne 1 ] || [ -e r.png ] || [ -e s.png ] || ls -a | grep -q '\.tmp-' || ! grep -q "cannot write 's.png'" sheet.txt; then
  fail "failing contact sheet: exit $rc, $(ls -a | tr '\n' ' '), $(cat sheet.txt)"
else
  echo "ok: a failing contact sheet leaves no result: $(cat sheet.txt)"
fi

# A library status in words: two-frame mode registers into the output
# buffer, which scrap-memory processing does not have.
expect_error 1 "status 20 (registration" out.png -- fuse b/se.png b/ae.png b/le.png -o out.png --mode two-frame --scrap

# A failing run leaves an existing output as it was.
printf 'old\n' >keep.png
expect_error 1 "mismatched sizes" "" -- fuse small/se.png b/ae.png b/le.png -o keep.png
[ "$(cat keep.png)" = old ] || fail "a failed run changed keep.png"

# Interrupted while writing: the temporaries go, nothing is published. The
# bracket is large enough for its writes to take a while; the signal is
# sent once a temporary file appears.
"$tool" synth big --size 3072x2304 >/dev/null || fail "synth 3072x2304"
for sig in TERM INT; do
  rm -rf sigdir && mkdir sigdir
  # A non-interactive shell starts background jobs with SIGINT ignored
  # (which the tool keeps) unless job control is on.
  set -m
  "$tool" fuse big/se.png big/ae.png big/le.png -o sigdir/r.png --contact-sheet sigdir/s.png \
    --no-progress >/dev/null 2>&1 &
  pid=$!
  set +m
  seen=0
  for _ in $(seq 1 3000); do
    if ls -a sigdir | grep -q '\.tmp-'; then seen=1; kill -s "$sig" "$pid"; break; fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.005
  done
  wait "$pid"
  rc=$?
  if [ "$seen" -eq 0 ]; then
    echo "note: SIG$sig check skipped, the run ended before a temporary file was seen"
  elif ls -a sigdir | grep -q '\.tmp-'; then
    fail "SIG$sig left $(ls -a sigdir | grep '\.tmp-')"
  elif [ -e sigdir/s.png ]; then
    fail "SIG$sig: contact sheet published by an interrupted run"
  elif [ "$rc" -lt 128 ] && [ "$rc" -ne 0 ]; then
    fail "SIG$sig: exit $rc"
  else
    echo "ok: SIG$sig while writing removes the temporaries (exit $rc)"
  fi
done

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all command-line checks passed"
