#!/usr/bin/env bash
# Installs the Debian packages kxr2 needs, and only those that are missing.
#   scripts/install-deps.sh          what building and running the tool needs
#   scripts/install-deps.sh --tests  that, plus what the test suite needs
# Idempotent: with everything in place it installs nothing. Runs as root
# without prompts (or through sudo when not root).
set -euo pipefail

packages=(cmake g++ make libpugixml-dev m4 sqlite3)
if [[ "${1:-}" == "--tests" ]]; then
  packages+=(googletest libgtest-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
[[ $(id -u) -ne 0 ]] && sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
