#!/usr/bin/env bash
# Installs the Python module from python/ into a scratch directory (pip,
# offline, the system's setuptools) and runs its pytest tests against the
# built library and tool. Exits 77 (CTest: skipped) with a message when no
# interpreter with numpy and pytest is found.
#   run.sh SOURCE_DIR LIBTARVEX TARVEX_TOOL WORKDIR
#   run.sh --check      only say whether the tests can run (exit 0) or not
set -eu
python=""
for p in ${TARVEX_PYTHON:-} python3 /usr/bin/python3; do
  if command -v "$p" >/dev/null && "$p" -c "import numpy, pytest, setuptools" 2>/dev/null; then
    python=$p
    break
  fi
done
if [ -z "$python" ]; then
  echo "skipped: no Python 3 with numpy, pytest and setuptools (apt-get install python3-numpy python3-pytest python3-setuptools)"
  exit 77
fi
[ "${1:-}" = --check ] && exit 0
src=$1 lib=$2 tool=$3 work=$4
rm -rf "$work"
mkdir -p "$work"
# pip builds in the source tree; a copy keeps the checkout clean.
cp -r "$src/python" "$work/src"
rm -rf "$work/src/build" "$work/src"/*.egg-info  # stale builds would be installed instead
"$python" -m pip install --quiet --no-build-isolation --no-index --no-deps --target "$work/site" "$work/src" \
  2>&1 | grep -v "Running pip as the 'root' user" || true
[ -f "$work/site/tarvex/__init__.py" ] || { echo "pip install of python/ failed"; exit 1; }
export PYTHONPATH="$work/site:$src/tests/python"
export TARVEX_LIBRARY=$lib TARVEX_TOOL=$tool TARVEX_README=$src/README.md
cd "$work"
exec "$python" -m pytest -q -p no:cacheprovider "$src/tests/python"
