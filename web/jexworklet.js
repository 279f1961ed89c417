// Plays the decoded sound of a JEX movie. The page hands over the sound in
// pieces, each with its position in the movie's sound (in sample frames),
// and tells where to start and when to stop. While playing, the position
// moves on by one sample frame per sample rendered, whether the sound for
// it has arrived or not (silence then), so that the position always tells
// the time; the processor reports how many sample frames it has rendered
// since the last start, from which the page derives the position heard.
//
// Messages from the page:
//   {type: 'format', channels, bits}              the sound's format
//   {type: 'play', pos, seq, pieces: [{pos, data}]}  starts at pos with the
//                                                 sound from there on
//   {type: 'data', pos, data}                     more sound, while playing
//   {type: 'stop', seq}
//   {type: 'tap', on} / {type: 'tap-take'}        test tap: records the
//                                                 sound bytes rendered while
//                                                 on, silence included; a
//                                                 take hands them over
// Messages to the page:
//   {type: 'pos', seq, frames}  after every fourth render quantum while
//                               playing
//   {type: 'tap', data}         answer to tap-take
class JexSoundPlayer extends AudioWorkletProcessor {
  constructor() {
    super();
    this.channels = 2;
    this.bits = 16;
    this.pieces = []; // {pos, end, data}, in order
    this.playing = false;
    this.pos = 0;
    this.frames = 0;
    this.seq = 0;
    this.quanta = 0;
    this.tap = null;
    this.tapOn = false;
    this.port.onmessage = (event) => this.onMessage(event.data);
  }

  step() {
    return (this.channels === 2 ? 2 : 1) * (this.bits === 16 ? 2 : 1);
  }

  add(pos, data) {
    const frames = Math.floor(data.length / this.step());
    if (frames > 0 && Number.isSafeInteger(pos)) {
      this.pieces.push({pos, end: pos + frames, data});
    }
  }

  onMessage(m) {
    switch (m.type) {
      case 'format':
        this.channels = m.channels === 1 ? 1 : 2;
        this.bits = m.bits === 8 ? 8 : 16;
        this.pieces = [];
        this.playing = false;
        break;
      case 'play':
        this.pieces = [];
        for (const p of m.pieces) this.add(p.pos, p.data);
        this.pos = Number.isSafeInteger(m.pos) && m.pos >= 0 ? m.pos : 0;
        this.frames = 0;
        this.quanta = 0;
        this.seq = m.seq;
        this.playing = true;
        break;
      case 'data':
        if (this.playing) this.add(m.pos, m.data);
        break;
      case 'stop':
        this.playing = false;
        this.pieces = [];
        this.seq = m.seq;
        break;
      case 'tap':
        // Turning the tap off keeps what it recorded for the next take.
        this.tapOn = !!m.on;
        if (this.tapOn && !this.tap) this.tap = [];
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
        this.tap = this.tapOn ? [] : null;
        this.port.postMessage({type: 'tap', data}, [data.buffer]);
        break;
      }
    }
  }

  process(inputs, outputs) {
    const out = outputs[0];
    const left = out[0];
    const right = out.length > 1 ? out[1] : null;
    if (!this.playing) {
      left.fill(0);
      if (right) right.fill(0);
      return true;
    }
    const stereo = this.channels === 2;
    const wide = this.bits === 16;
    const step = this.step();
    const n = left.length;
    let i = 0;
    while (i < n) {
      // Sound the position has passed is dropped; before the next piece
      // (or without one) comes silence.
      while (this.pieces.length > 0 && this.pieces[0].end <= this.pos) this.pieces.shift();
      const piece = this.pieces[0];
      if (!piece || piece.pos > this.pos) {
        const quiet = piece ? Math.min(n - i, piece.pos - this.pos) : n - i;
        left.fill(0, i, i + quiet);
        if (right) right.fill(0, i, i + quiet);
        if (this.tapOn) this.tap.push(new Uint8Array(quiet * step).fill(this.bits === 8 ? 128 : 0));
        i += quiet;
        this.pos += quiet;
        continue;
      }
      const count = Math.min(n - i, piece.end - this.pos);
      const data = piece.data;
      const first = (this.pos - piece.pos) * step;
      let at = first;
      for (let k = 0; k < count; k++, at += step) {
        let l, r;
        if (wide) {
          l = (((data[at] | (data[at + 1] << 8)) << 16) >> 16) / 32768;
          r = stereo ? (((data[at + 2] | (data[at + 3] << 8)) << 16) >> 16) / 32768 : l;
        } else {
          l = (data[at] - 128) / 128;
          r = stereo ? (data[at + 1] - 128) / 128 : l;
        }
        left[i + k] = l;
        if (right) right[i + k] = r;
      }
      if (this.tapOn) this.tap.push(data.slice(first, at));
      i += count;
      this.pos += count;
    }
    this.frames += n;
    // Every fourth quantum is enough: the page goes on from the last report
    // by its clock.
    if (++this.quanta % 4 === 0) {
      this.port.postMessage({type: 'pos', seq: this.seq, frames: this.frames});
    }
    return true;
  }
}

registerProcessor('jex-sound-player', JexSoundPlayer);
