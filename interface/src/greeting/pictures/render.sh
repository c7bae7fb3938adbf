#!/bin/sh
# Renders the greeting pictures (870 x 432 with transparency) from their drawings here.
set -e
cd "$(dirname "$0")"
for name in greeting-new-user greeting-existing-user greeting-search-window; do
  chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --default-background-color=00000000 \
    --window-size=870,432 --screenshot="$PWD/$name.png" "file://$PWD/$name.svg" >/dev/null 2>&1
done
