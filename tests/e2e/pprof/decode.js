// Decodes a gzip-compressed pprof file with an independent reader (pprof-format) and prints a
// JSON summary: value types, period, times, mappings and every sample with its named frames.
'use strict';
const fs = require('fs');
const zlib = require('zlib');
const { Profile } = require('pprof-format');

const profile = Profile.decode(zlib.gunzipSync(fs.readFileSync(process.argv[2])));
const str = (i) => profile.stringTable.strings[Number(i)];
const vt = (v) => v ? { type: str(v.type), unit: str(v.unit) } : null;
const functions = new Map(profile.function.map((f) => [String(f.id), f]));
const locations = new Map(profile.location.map((l) => [String(l.id), l]));
const frameNames = (ids) => ids.map((id) => {
  const loc = locations.get(String(id));
  if (!loc || loc.line.length === 0) return null;
  const f = functions.get(String(loc.line[0].functionId));
  return f ? { name: str(f.name), file: str(f.filename), line: Number(loc.line[0].line) } : null;
});
console.log(JSON.stringify({
  sampleTypes: profile.sampleType.map(vt),
  periodType: vt(profile.periodType),
  period: Number(profile.period),
  timeNanos: String(profile.timeNanos),
  durationNanos: Number(profile.durationNanos),
  defaultSampleType: Number(profile.defaultSampleType || 0),
  mappings: profile.mapping.map((m) => ({ file: str(m.filename), buildId: str(m.buildId) })),
  samples: profile.sample.map((s) => ({
    values: s.value.map(Number),
    labels: s.label.map((l) => ({ key: str(l.key), num: Number(l.num) })),
    frames: frameNames(s.locationId),
  })),
}));
