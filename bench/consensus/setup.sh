#!/usr/bin/env bash
# What the real-speech check (bench/consensus/run.sh) needs from Debian: the peers of the
# accuracy benchmark (bench/accuracy/setup.sh), sox to convert, and the packages whose
# recordings it uses: alsa-utils (the speaker test's channel names, GPL-2) and
# ktuberling-data (the game's spoken words in many languages, GPL-2+). Not needed to build or
# test quelda.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/../accuracy/setup.sh" alsa-utils ktuberling-data sox libsox-fmt-base
