#!/usr/bin/env bash
# tarvex batch end to end: 12 files make 4 brackets, one of them broken; the
# other three are fused exactly as `tarvex fuse` fuses them, the broken one
# is reported and leaves nothing; an interrupted batch leaves no partial or
# temporary file.
#   batch_test.sh TARVEX WORKDIR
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
no_temporaries() {  # dir
  if ls -a "$1" | grep -q '\.tmp-'; then fail "temporary files left in $1: $(ls -a "$1" | grep '\.tmp-')"; fi
}

# Four synthetic brackets with different shifts, named so that plain byte
# order would put img10..img12 before img2; the exposures are listed long
# first within each bracket, which the batch must put right (by the frames'
# means, as these files carry no exposure data).
for i in 1 2 3 4; do
  "$tool" synth "s$i" --size 256x192 --shift "$i,1" >/dev/null || fail "synth s$i"
  mkdir -p in && cp "s$i/le.png" "in/img$((i * 3 - 2)).png"
  cp "s$i/ae.png" "in/img$((i * 3 - 1)).png"
  cp "s$i/se.png" "in/img$((i * 3)).png"
done
head -c 300 in/img8.png >broken.png && mv broken.png in/img8.png

"$tool" batch in/img*.png -o out -j 3 --progress >stdout.txt 2>stderr.txt
rc=$?
[ "$rc" -eq 1 ] || fail "batch with a broken bracket: exit $rc, wanted 1"
[ "$(wc -l <stderr.txt | tr -d ' ')" -ge 1 ] || fail "no error line"
tr "\r" "\n" <stderr.txt | sed "s/^\x1b\[K//" | grep -q "^tarvex: error: 1 of 4 brackets failed" || fail "stderr: $(cat stderr.txt)"
grep -q "4/4 brackets" stderr.txt || fail "no progress bar reached 4/4: $(cat stderr.txt)"
grep -q "^3 fused, 0 copied, 1 failed" stdout.txt || fail "summary: $(cat stdout.txt)"
grep -q "failed  in/img7.png in/img8.png in/img9.png: cannot decode 'in/img8.png'" stdout.txt ||
  fail "the broken bracket is not reported with its reason: $(cat stdout.txt)"
[ ! -e out/img7-fused.png ] || fail "the broken bracket wrote a result"
no_temporaries out
for i in 1 2 4; do
  first=$((i * 3 - 2))
  "$tool" fuse "in/img$((first + 2)).png" "in/img$((first + 1)).png" "in/img$first.png" -o "ref$i.png" >/dev/null ||
    fail "reference fuse $i"
  cmp -s "out/img$first-fused.png" "ref$i.png" || fail "bracket $i differs from tarvex fuse of its files"
done
[ "$(ls out | wc -l | tr -d ' ')" -eq 3 ] || fail "out holds $(ls out)"
cat stdout.txt

# Fuse options reach every worker; a leftover file is reported, not fused.
"$tool" batch in/img1.png in/img2.png in/img3.png in/img4.png -o out2 --format jpg --mode strong \
  --no-progress >stdout2.txt 2>stderr2.txt
[ $? -eq 1 ] || fail "a leftover file is not a failure"
grep -q "incomplete bracket: 1 file left over" stdout2.txt || fail "leftover: $(cat stdout2.txt)"
"$tool" fuse in/img3.png in/img2.png in/img1.png -o ref-strong.jpg --mode strong >/dev/null
cmp -s out2/img1-fused.jpg ref-strong.jpg || fail "--format jpg --mode strong did not reach the worker"

# Exposures that are not distinct are copied by the library: reported as
# copied, and not a failure.
mkdir -p same
for k in 1 2 3; do cp in/img2.png "same/s$k.png"; done
"$tool" batch same/*.png -o out4 --no-progress >stdout4.txt 2>stderr4.txt || fail "copied bracket: exit $?"
grep -q "copied  same/s1.png same/s2.png same/s3.png" stdout4.txt && grep -q "^0 fused, 1 copied, 0 failed" stdout4.txt ||
  fail "copied bracket: $(cat stdout4.txt)"
[ -s out4/s1-fused.png ] || fail "copied bracket wrote no result"

# Two-frame brackets, where the fine mode exists: pairs fused as
# `tarvex fuse A B --mode fine` fuses them.
if "$tool" --help | grep -q "fine ("; then
  "$tool" batch in/img1.png in/img2.png in/img5.png in/img6.png -o out3 --group 2 --mode fine \
    --no-progress >stdout3.txt 2>stderr3.txt || fail "group 2: $(cat stdout3.txt stderr3.txt)"
  grep -q "^2 fused, 0 copied, 0 failed" stdout3.txt || fail "group 2: $(cat stdout3.txt)"
  "$tool" fuse in/img5.png in/img6.png -o ref-fine.png --mode fine >/dev/null || fail "fine reference"
  cmp -s out3/img5-fused.png ref-fine.png || fail "group 2 differs from tarvex fuse --mode fine of its pair"
else
  echo "note: group 2 check skipped, no fine mode in this tree"
fi

# SIGTERM to the batch alone: its workers stop and remove their temporaries.
"$tool" synth big --size 2048x1536 >/dev/null || fail "synth big"
mkdir -p bin
for k in 1 2 3 4 5 6; do for e in se ae le; do ln -sf "../big/$e.png" "bin/b$k-$e.png"; done; done
set -m
"$tool" batch bin/b*.png -o sigout -j 6 --no-progress >/dev/null 2>&1 &
pid=$!
set +m
seen=0
for _ in $(seq 1 4000); do
  if [ -d sigout ] && ls -a sigout | grep -q '\.tmp-'; then seen=1; kill -TERM "$pid"; break; fi
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.005
done
wait "$pid"
rc=$?
if [ "$seen" -eq 1 ]; then
  # Workers given SIGTERM clean up and die on their own time: wait for them
  # (up to 20 s on a loaded machine) rather than a fixed pause.
  for _ in $(seq 1 200); do
    pgrep -f "$tool fuse bin/b" >/dev/null || break
    sleep 0.1
  done
  no_temporaries sigout
  [ "$rc" -eq 143 ] || fail "interrupted batch: exit $rc, wanted 143"
  pgrep -f "$tool fuse bin/b" >/dev/null && fail "workers outlived the batch"
  echo "ok: SIGTERM stops the batch and its workers without leftovers"
else
  echo "note: SIGTERM check skipped, the batch ended before a temporary file was seen"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all batch checks passed"
