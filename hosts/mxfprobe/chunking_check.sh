#!/usr/bin/env bash
# mxfprobe prints the same model for any block size, and the same events apart
# from how value data was cut into chunks.
set -euo pipefail
probe="$1"
shift
data_lines='Data \|UnknownPropertyData\|AppendDMText\|KLVMetadataData\|UnknownElementData\|TextUnit'
for file in "$@"; do
  whole="$("$probe" "$file")"
  events="$("$probe" "$file" --events | grep -v "$data_lines")"
  grep -q '^resolved 1' <<<"$whole" || { echo "not resolved: $file"; exit 1; }
  for chunk in 1 7 4096; do
    [ "$("$probe" "$file" --chunk "$chunk")" = "$whole" ] || { echo "model differs at $chunk: $file"; exit 1; }
    [ "$("$probe" "$file" --events --chunk "$chunk" | grep -v "$data_lines")" = "$events" ] ||
      { echo "events differ at $chunk: $file"; exit 1; }
  done
done
echo ok
