// Plays the sound ring of the JEX engine. The page mirrors every write of
// the engine into this copy of the ring and tells where to start and when
// to stop; the processor reports how many sample frames it has rendered
// since the last start, from which the page derives the play cursor.
//
// Messages from the page:
//   {type: 'create', bytes, channels, bits, data}  a new ring (data: its
//                                                  contents so far)
//   {type: 'write', offset, data}                  bytes the engine wrote
//   {type: 'play', pos, seq} / {type: 'stop', seq} / {type: 'release'}
//   {type: 'tap', on} / {type: 'tap-take'}         test tap: records the ring
//                                                  bytes rendered while on
// Messages to the page:
//   {type: 'pos', seq, frames}  after every fourth render quantum while
//                               playing
//   {type: 'tap', data}         answer to tap-take
class JexRingPlayer extends AudioWorkletProcessor {
  constructor() {
    super();
    this.ring = null;
    this.channels = 2;
    this.bits = 16;
    this.playing = false;
    this.pos = 0;
    this.frames = 0;
    this.seq = 0;
    this.quanta = 0;
    this.tap = null;
    this.port.onmessage = (event) => this.onMessage(event.data);
  }

  onMessage(m) {
    switch (m.type) {
      case 'create':
        this.ring = new Uint8Array(m.bytes);
        if (m.data && m.data.length <= m.bytes) this.ring.set(m.data);
        this.channels = m.channels === 1 ? 1 : 2;
        this.bits = m.bits === 8 ? 8 : 16;
        this.playing = false;
        break;
      case 'write':
        if (this.ring && m.offset >= 0 && m.offset + m.data.length <= this.ring.length) {
          this.ring.set(m.data, m.offset);
        }
        break;
      case 'play':
        if (!this.ring) break;
        this.pos = m.pos >= 0 && m.pos < this.ring.length ? m.pos : 0;
        this.frames = 0;
        this.quanta = 0;
        this.seq = m.seq;
        this.playing = true;
        break;
      case 'stop':
        this.playing = false;
        this.seq = m.seq;
        break;
      case 'release':
        this.ring = null;
        this.playing = false;
        break;
      case 'tap':
        this.tap = m.on ? [] : null;
        break;
      case 'tap-take': {
        const parts = this.tap || [];
        let size = 0;
        for (const p of parts) size += p.length;
        const data = new Uint8Array(size);
        let at = 0;
        for (const p of parts) {
          data.set(p, at);
          at += p.length;
        }
        if (this.tap) this.tap = [];
        this.port.postMessage({type: 'tap', data}, [data.buffer]);
        break;
      }
    }
  }

  process(inputs, outputs) {
    const out = outputs[0];
    const left = out[0];
    const right = out.length > 1 ? out[1] : null;
    if (!this.playing || !this.ring) {
      left.fill(0);
      if (right) right.fill(0);
      return true;
    }
    const ring = this.ring;
    const stereo = this.channels === 2;
    const wide = this.bits === 16;
    const step = (stereo ? 2 : 1) * (wide ? 2 : 1);
    const n = left.length;
    let pos = this.pos;
    if (pos + step > ring.length) pos = 0;
    const first = pos;
    for (let i = 0; i < n; i++) {
      let l, r;
      if (wide) {
        l = (((ring[pos] | (ring[pos + 1] << 8)) << 16) >> 16) / 32768;
        r = stereo ? (((ring[pos + 2] | (ring[pos + 3] << 8)) << 16) >> 16) / 32768 : l;
      } else {
        l = (ring[pos] - 128) / 128;
        r = stereo ? (ring[pos + 1] - 128) / 128 : l;
      }
      left[i] = l;
      if (right) right[i] = r;
      pos += step;
      if (pos + step > ring.length) pos = 0;
    }
    if (this.tap) {
      const bytes = n * step;
      const end = first + bytes;
      if (end <= ring.length) {
        this.tap.push(ring.slice(first, end));
      } else {
        this.tap.push(ring.slice(first));
        this.tap.push(ring.slice(0, end - ring.length));
      }
    }
    this.pos = pos;
    this.frames += n;
    // Every fourth quantum is enough: the page goes on from the last report
    // by its clock.
    if (++this.quanta % 4 === 0) {
      this.port.postMessage({type: 'pos', seq: this.seq, frames: this.frames});
    }
    return true;
  }
}

registerProcessor('jex-ring-player', JexRingPlayer);
