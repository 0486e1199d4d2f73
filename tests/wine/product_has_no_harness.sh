#!/bin/bash
# The product executable holds none of the Wine harness's stand-ins, nor the security model they keep
# their state with; the harness executable, read the same way, holds them (so the check can fail).
set -euo pipefail
nm=${1:?usage: product_has_no_harness.sh NM PRODUCT.exe HARNESS.exe}
product=${2:?}
harness=${3:?}
pattern='velkast::(wineharness|secmodel)::'

symbols() { "$nm" -C "$1" | sed 's/^[0-9a-f]* *[A-Za-z] //'; }

product_symbols=$(symbols "$product")
harness_symbols=$(symbols "$harness")
if ! grep -q '^velkast::runSetup()' <<<"$product_symbols"; then
  echo "FAIL: no symbols to inspect in $product" >&2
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
