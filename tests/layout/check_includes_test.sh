#!/usr/bin/env bash
# The include check on small trees of its own: includes by name pass, and
# each way of climbing out of a folder is refused with its line listed.
#
#   check_includes_test.sh CHECK_SCRIPT
set -euo pipefail
check="$1"
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/config" "$tree/sim/program" "$tree/tests/support"

printf '%s\n' '#include "DongleWireless.h"' '#include <fx.h>' '#include "support/Frames.h"' \
  '// #include "../link/DongleWireless.h" in a comment is no include' > "$tree/config/Good.cpp"
if ! out="$("$check" "$tree" 2>&1)"; then
  echo "a tree without climbing includes was refused:"
  echo "$out"
  exit 1
fi

bad=(
  '#include "../link/DongleWireless.h"'
  '  #  include <../protocol/mbus.h>'
  '#include "support/../../app/Quarnel.h"'
  '#include "..\link\DongleWireless.h"'
  '#include "/work/main/window/Quarnel.h"'
  '#include_next "../platform/SerialPort.h"'
)
for folder in config sim/program tests/support; do
  for line in "${bad[@]}"; do
    printf '%s\n' '#include "Good.h"' "$line" > "$tree/$folder/Bad.cpp"
    if out="$("$check" "$tree" 2>&1)"; then
      echo "not refused in $folder: $line"
      exit 1
    fi
    if ! grep -qxF "$folder/Bad.cpp:2:$line" <<< "$out"; then
      echo "refused in $folder without naming the line: $line"
      echo "$out"
      exit 1
    fi
    rm "$tree/$folder/Bad.cpp"
  done
done
