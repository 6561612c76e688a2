// Speech for the tone test model: each character of an utterance is a pure tone of its own
// frequency (tones.json written by make-test-model.py), with short gaps between characters and
// a long silence after each utterance so that the engine detects an endpoint.
import fs from 'node:fs';

export const TONE_S = 0.4, GAP_S = 0.1, PAUSE_S = 1.6, LEAD_S = 0.5;

// utterances: list of strings of token characters; `tail` adds silence after the last one.
// Returns { samples (Float32Array), rate, marks: [{ ch, utt, end }] with each token's end time in
// seconds, seconds }.
export function speak(utterances, tones, { rate = 48000, amp = 0.3, lead = LEAD_S, pause = PAUSE_S, tail = 0 } = {}) {
  const parts = [];
  const marks = [];
  let t = 0;
  const silence = (s) => { parts.push(new Float32Array(Math.round(s * rate))); t += s; };
  silence(lead);
  utterances.forEach((u, ui) => {
    for (const ch of u) {
      const hz = tones[ch];
      if (!hz) throw new Error(`no tone for ${ch}`);
      const n = Math.round(TONE_S * rate);
      const a = new Float32Array(n);
      const ramp = Math.round(0.005 * rate); // short fades keep clicks out of other bands
      for (let i = 0; i < n; i++) {
        const env = Math.min(1, i / ramp, (n - 1 - i) / ramp);
        a[i] = amp * env * Math.sin(2 * Math.PI * hz * i / rate);
      }
      parts.push(a);
      t += TONE_S;
      marks.push({ ch, utt: ui, end: t });
      silence(GAP_S);
    }
    silence(pause);
  });
  if (tail > 0) silence(tail);
  const total = parts.reduce((s, p) => s + p.length, 0);
  const samples = new Float32Array(total);
  let o = 0;
  for (const p of parts) { samples.set(p, o); o += p.length; }
  return { samples, rate, marks, seconds: total / rate };
}

// 16-bit mono PCM WAV bytes.
export function wavBytes(samples, rate) {
  const buf = Buffer.alloc(44 + samples.length * 2);
  buf.write('RIFF', 0); buf.writeUInt32LE(36 + samples.length * 2, 4); buf.write('WAVE', 8);
  buf.write('fmt ', 12); buf.writeUInt32LE(16, 16); buf.writeUInt16LE(1, 20); buf.writeUInt16LE(1, 22);
  buf.writeUInt32LE(rate, 24); buf.writeUInt32LE(rate * 2, 28); buf.writeUInt16LE(2, 32); buf.writeUInt16LE(16, 34);
  buf.write('data', 36); buf.writeUInt32LE(samples.length * 2, 40);
  for (let i = 0; i < samples.length; i++)
    buf.writeInt16LE(Math.max(-32768, Math.min(32767, Math.round(samples[i] * 32767))), 44 + i * 2);
  return buf;
}

export function writeWav(file, utterances, tones, opts) {
  const s = speak(utterances, tones, opts);
  fs.writeFileSync(file, wavBytes(s.samples, s.rate));
  return s;
}
