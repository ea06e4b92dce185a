#!/usr/bin/env bash
# The shared library exports only C names: no C++ (mangled) symbol may leak,
# and the public entry points, tables and process-wide variables are there.
set -euo pipefail
nm_tool=$1
lib=$2
syms=$("$nm_tool" -D --defined-only "$lib" | awk '{print $3}')
leaks=$(printf '%s\n' "$syms" | grep '^_Z' || true)
if [ -n "$leaks" ]; then
  echo "C++ symbols exported from $lib:"
  printf '%s\n' "$leaks" | head -20
  exit 1
fi
for name in QX_Create QX_Init QX_Release QX_Run si_BasicINIParse si_CallbackComplete \
            ui_GetTimeTicks ui_ElapsedTicks si_Interpolate1D IsFailed \
            LUT_DIV_0_1024 LUT_GAMMA_SAT_UV QX_LUT_ExpMap_Int_Alt \
            g_si_CorePreference asi_offsetindex_w g_asi_average; do
  grep -qx "$name" <<<"$syms" || { echo "missing export: $name"; exit 1; }
done
echo "exports ok ($(printf '%s\n' "$syms" | wc -l) symbols)"
