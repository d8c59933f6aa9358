#!/usr/bin/python3
"""Holds an export, as ffprobe reads it, against what the export was asked for:
its duration, picture size, picture rate, start timecode and sound channels.
Prints ffprobe's summary and ends with status 1, naming each value that differs,
when one does (or ffprobe cannot read the file). The timecode is the container's
(or the picture track's); an HLS-MP4 export carries it in its metadata XML, whose
"timecodestart" --timecode-xml names.

  export_check.py FILE --duration S --size WxH --rate N/D [--timecode HH:MM:SS:FF]
                  [--timecode-xml FILE] [--channels N]
"""
import argparse
import json
import subprocess
import sys
import xml.etree.ElementTree as ElementTree
from fractions import Fraction


def probe(path):
    run = subprocess.run(
        ["ffprobe", "-v", "error", "-show_entries",
         "format=format_name,duration:format_tags=timecode:"
         "stream=codec_type,codec_name,width,height,r_frame_rate,channels:stream_tags=timecode",
         "-of", "json", path], capture_output=True, text=True)
    if run.returncode != 0:
        raise ValueError("ffprobe cannot read it: " + run.stderr.strip())
    return json.loads(run.stdout)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("file")
    parser.add_argument("--duration", type=float, required=True)
    parser.add_argument("--size", required=True)
    parser.add_argument("--rate", required=True)
    parser.add_argument("--timecode")
    parser.add_argument("--timecode-xml")
    parser.add_argument("--channels", type=int)
    asked = parser.parse_args()
    try:
        found = probe(asked.file)
    except ValueError as error:
        print("export_check: %s: %s" % (asked.file, error), file=sys.stderr)
        return 1
    streams = found.get("streams", [])
    video = next((s for s in streams if s.get("codec_type") == "video"), {})
    audio = next((s for s in streams if s.get("codec_type") == "audio"), {})
    fmt = found.get("format", {})
    duration = float(fmt.get("duration", "nan"))
    size = "%sx%s" % (video.get("width", "?"), video.get("height", "?"))
    rate = video.get("r_frame_rate", "?")
    # The container's timecode, else the picture track's.
    timecode = fmt.get("tags", {}).get("timecode") or video.get("tags", {}).get("timecode")
    if asked.timecode_xml:
        try:
            timecode = next((e.get("timecodestart") for e in
                             ElementTree.parse(asked.timecode_xml).iter()
                             if e.get("timecodestart") is not None), None)
        except (OSError, ElementTree.ParseError) as error:
            print("export_check: %s: %s" % (asked.timecode_xml, error), file=sys.stderr)
            return 1
    timecode = timecode or "none"
    channels = audio.get("channels", 0)
    print("  %s: %s, %.3f s, %s %s at %s fps, timecode %s, %s" % (
        asked.file, fmt.get("format_name", "?"), duration, video.get("codec_name", "no picture"),
        size, rate, timecode,
        "%s sound of %d channels" % (audio.get("codec_name"), channels) if audio else "no sound"))

    wrong = []
    try:
        frame = 1 / Fraction(asked.rate)
        rate_matches = rate != "?" and Fraction(rate) == Fraction(asked.rate)
    except (ValueError, ZeroDivisionError):
        frame, rate_matches = Fraction(0), False
    # Within half a picture: the sound may end a little after the last picture.
    if not abs(duration - asked.duration) <= frame / 2:
        wrong.append("duration %.3f s, not %g s" % (duration, asked.duration))
    if size != asked.size:
        wrong.append("size %s, not %s" % (size, asked.size))
    if not rate_matches:
        wrong.append("rate %s, not %s" % (rate, asked.rate))
    if asked.timecode is not None and timecode != asked.timecode:
        wrong.append("timecode %s, not %s" % (timecode, asked.timecode))
    if asked.channels is not None and channels != asked.channels:
        wrong.append("%d sound channels, not %d" % (channels, asked.channels))
    if wrong:
        print("export_check: %s is not what was asked: %s" % (asked.file, "; ".join(wrong)),
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
