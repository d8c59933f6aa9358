#!/usr/bin/python3
"""Summarises the record of the export dump multiplexer (one JSON line per
call): the tracks it was given, what arrived on each, the sound per channel,
the first and last timecode, the captions and the statistics."""
import json
import sys


def main(path):
    lines = [json.loads(line) for line in open(path) if line.strip()]
    init = next((l for l in lines if l["call"] == "Initialise"), None)
    if init is None:
        print("  no export reached the multiplexer")
        return 1
    video = ", ".join("%dx%d rate code %d%s" % (v["width"], v["height"], v["frameRate"],
                                                 " (alpha)" if v["alpha"] else "")
                      for v in init["video"])
    print("  tracks: video [%s]; audio bytes per frame %s; timecode %d; extra %d"
          % (video, init["audio"], init["smpte"], init["extra"]))
    print("  OUTPUTURL: %s" % (init["outputUrl"] or "(none: the sink writes to the URL)"))
    samples = [l for l in lines if l["call"] == "OnSample"]
    raw = sum(1 for l in lines if l["call"] == "OnRawSample")
    for index in sorted({l["index"] for l in samples if l["type"] == 1}):
        n = sum(1 for l in samples if l["type"] == 1 and l["index"] == index)
        print("  video track %d: %d pictures" % (index, n))
    print("  raw samples: %d" % raw)
    widths = init["audio"]
    for index, width in enumerate(widths):
        total = sum(l["length"] for l in samples if l["type"] == 2 and l["index"] == index)
        print("  audio track %d: %d samples per channel" % (index, total // width))
    codes = [l["hex"] for l in samples if l["type"] == 3]
    if codes:
        show = lambda h: "%s:%s:%s:%s" % (h[0:2], h[2:4], h[4:6], h[6:8])
        print("  timecodes: %d, from %s to %s" % (len(codes), show(codes[0]), show(codes[-1])))
    captions = [l for l in samples if l["type"] == 4]
    print("  captions: %d" % len(captions))
    stats = [l for l in lines if l["call"] == "OnSideData" and l["index"] == 0
             and len(l.get("statistics", [])) == 9]
    print("  pictures with the nine statistics in their side data: %d" % len(stats))
    if stats:
        print("  last statistics (similarity, mean, deviation of Y, U, V): %s"
              % stats[-1]["statistics"])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
