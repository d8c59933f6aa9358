// Segments an MP4 file with mp4box.js as an application would (setSegmentOptions with a
// sample count and key-picture alignment; with RAP=0 in the environment, by the count
// alone), one init segment and one run of media segments a track: writes init_<track>.mp4,
// seg_<track>_<k>.m4s and a media playlist track_<track>.m3u8 of each into the output
// folder, and prints a "<track> <handler>" line for each.
// Usage: node mp4box_segments.cjs MP4BOX_DIST_CJS INPUT.mp4 OUTPUT_DIR SAMPLES_PER_SEGMENT
'use strict';
const fs = require('fs');
const path = require('path');
const [dist, input, out, per] = process.argv.slice(2);
const MP4Box = require(dist);

const file = MP4Box.createFile();
const segments = {};  // track id -> [{name, first, next}]
const tracks = {};
let failed = null;
file.onError = (e) => { failed = e; };
file.onReady = (info) => {
  for (const t of info.tracks) {
    tracks[t.id] = t;
    segments[t.id] = [];
    file.setSegmentOptions(t.id, null, { nbSamples: Number(per), rapAlignement: process.env.RAP !== "0" });
  }
  for (const init of file.initializeSegmentation('per-track'))
    fs.writeFileSync(path.join(out, `init_${init.id}.mp4`), Buffer.from(init.buffer));
  file.start();
};
file.onSegment = (id, user, buffer, next) => {
  const list = segments[id];
  const first = list.length ? list[list.length - 1].next : 0;
  const name = `seg_${id}_${list.length}.m4s`;
  fs.writeFileSync(path.join(out, name), Buffer.from(buffer));
  list.push({ name, first, next });
};
const bytes = fs.readFileSync(input);
const ab = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
ab.fileStart = 0;
file.appendBuffer(ab);
file.flush();
if (failed) throw new Error(String(failed));
for (const id of Object.keys(segments)) {
  const trak = file.getTrackById(Number(id));
  const samples = trak.samples;
  const scale = trak.mdia.mdhd.timescale;
  const end = (k) => (k < samples.length ? samples[k].dts
                                         : samples[samples.length - 1].dts + samples[samples.length - 1].duration);
  let text = '#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-PLAYLIST-TYPE:VOD\n';
  let longest = 0;
  let body = '';
  for (const s of segments[id]) {
    const seconds = (end(s.next) - end(s.first)) / scale;
    longest = Math.max(longest, seconds);
    body += `#EXTINF:${seconds.toFixed(6)},\n${s.name}\n`;
  }
  text += `#EXT-X-TARGETDURATION:${Math.ceil(longest)}\n#EXT-X-MEDIA-SEQUENCE:0\n` +
          `#EXT-X-MAP:URI="init_${id}.mp4"\n` + body + '#EXT-X-ENDLIST\n';
  fs.writeFileSync(path.join(out, `track_${id}.m3u8`), text);
  console.log(`${id} ${tracks[id].type}`);
}
