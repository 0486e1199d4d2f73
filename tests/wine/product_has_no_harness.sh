#!/bin/bash
# The product executable holds none of the Wine harness's stand-ins, nor the security model they keep
# their state with; the harness executable, read the same way, holds them (so the check can fail).
# The shipped product carries no symbols: they are read from the linked file kept beside it, which must
# hold the very code and data that were shipped.
set -euo pipefail
nm=${1:?usage: product_has_no_harness.sh NM OBJCOPY PRODUCT.exe PRODUCT.unstripped.exe HARNESS.exe}
objcopy=${2:?}
product=${3:?}
unstripped=${4:?}
harness=${5:?}
pattern='velkast::(wineharness|secmodel)::'

symbols() { "$nm" -C "$1" | sed 's/^[0-9a-f]* *[A-Za-z] //'; }

if "$nm" "$product" >/dev/null 2>&1 && [ -n "$("$nm" "$product" 2>/dev/null)" ]; then
  echo "FAIL: the shipped $product carries symbols" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for section in .text .rdata .data .rsrc; do
  "$objcopy" -O binary -j "$section" "$product" "$work/shipped"
  "$objcopy" -O binary -j "$section" "$unstripped" "$work/linked"
  if [ ! -s "$work/shipped" ] || ! cmp -s "$work/shipped" "$work/linked"; then
    echo "FAIL: $unstripped does not hold the shipped $section of $product" >&2
    exit 1
  fi
done

product_symbols=$(symbols "$unstripped")
harness_symbols=$(symbols "$harness")
if ! grep -q '^velkast::runSetup()' <<<"$product_symbols"; then
  echo "FAIL: no symbols to inspect in $unstripped" >&2
  exit 1
fi
if ! grep -Eq "^velkast::wineharness::harnessPort\(\)" <<<"$harness_symbols" ||
   ! grep -Eq "^velkast::secmodel::" <<<"$harness_symbols"; then
  echo "FAIL: the harness $harness shows no stand-ins: the check would see nothing" >&2
  exit 1
fi
if found=$(grep -E "$pattern" <<<"$product_symbols"); then
  echo "FAIL: the product links harness code:" >&2
  head -20 <<<"$found" >&2
  exit 1
fi
echo "the product holds no harness code; the harness holds $(grep -Ec "$pattern" <<<"$harness_symbols") symbols of it"
