// The page's host for the JEX engine (jex.wasm): the canvas, the sound (an
// AudioWorklet that plays the decoded sound), the controls and the script
// interface window.jexPlayer.
//
// jex.wasm is the engine's pull decoder: it hands out each frame the movie
// shows, in order, with the time a real-time player shows it and its
// position in the movie's sound, and the decoded sound, without ever
// waiting. The page paces the pictures itself: with sound, a frame goes up
// when the sound heard reaches the frame's sample; without (or before the
// sound begins), when the page's clock reaches the frame's time. Between
// frames the page sleeps in a timer. While playing, a frame that comes
// more than a frame period late is passed without being drawn (never the
// last one), so that the pictures catch up with the sound. Stepping always
// shows the next frame; seeking goes to the decoder's nearest checkpoint
// and decodes forward, and the sound goes on from that frame's sample. A
// seek far beyond what was decoded so far runs in slices, with breaks for
// the page.
//
// One Player holds everything of one movie: its decoder in jex.wasm, its
// sound and its pacing.
//
// Script interface (shaped like a media element's):
//   open(url or File or Blob) -> Promise   opens and starts playing
//   play(), pause(), step() (one frame forward, paused), seek(frame) -> Promise
//   frame      the number of the frame shown, counting from 1 (0: none yet)
//   frames     the number of frames in the movie
//   paused, ended, loop, volume (0..1), muted, track, modeFlags
//   error      the engine's result text after a failure, else null
//   errorDetail  {code, offset, opcode, text} of that failure (offset and
//              opcode -1 when unknown; text more precise than error), else
//              null
//   pixels()   RGBA of the frame shown, at the movie's size (width x height)
//   width, height
//   sync       {lead, worst, frames, within}: how far the sound heard led
//              the frame shown (ms, negative: lagged) when it went up; over
//              the frames played after the first second of sound: the
//              largest size of that, the frames measured and those within
//              one frame period
//   soundTap(on), takeSoundTap() -> Promise<Uint8Array>  for tests: the
//              sound bytes the worklet rendered while the tap was on
'use strict';

const MOVIE_OK = 0;
const MOVIE_END = -1;
const WASI_EBADF = 8;
const WASI_EINVAL = 28;
const WASI_ENOSYS = 52;
// The slots jex.wasm fills (Field in web/jexweb.cpp).
const F = {
  INDEX: 0, FLAGS: 1, PTS: 2, SAMPLE: 3, WIDTH: 4, HEIGHT: 5, DISPLAY_HEIGHT: 6, BITS: 7,
  RGBA: 8, RGBA_WIDTH: 9, RGBA_ROWS: 10,
  FRAMES: 11, PERIOD: 12, MOVIE_WIDTH: 13, MOVIE_HEIGHT: 14, MOVIE_BITS: 15, TRACKS: 16,
  RATE: 17, CHANNELS: 18, SAMPLE_BITS: 19,
  ERROR_CODE: 20, ERROR_OFFSET: 21, ERROR_OPCODE: 22,
  COUNT: 23,
};
// Bytes of sound taken from jex.wasm at a time.
const SOUND_CHUNK = 65536;
// Frames decoded in one step of a long seek ahead.
const SEEK_HOP = 16;
// Longest run of frames in one task while catching up, in milliseconds.
const SLICE_MS = 30;
// Longest wait for the sound output to start rendering, and the silence
// of the worklet after which the sound is taken to go on by the clock.
const HOLD_MS = 4000;
const STALL_MS = 3000;
// Sample frames the worklet renders between two reports of its position.
const REPORT_FRAMES = 4 * 128;
// Shortest time between two updates of the controls while playing.
const CONTROLS_MS = 250;

// ---- Sound ------------------------------------------------------------------

// The movie's decoded sound, kept from a little before the position heard
// on, and its output through the worklet. Positions count sample frames
// from the start of the movie's sound.
class SoundOut {
  constructor() {
    this.ctx = null;
    this.node = null;
    this.gain = null;
    this.rate = 0; // 0: the movie has no sound
    this.channels = 2;
    this.bits = 16;
    this.blockAlign = 4;
    this.pieces = []; // {pos, end, data}, in order
    this.end = 0; // position after the last piece
    this.delivered = false; // any sound since the last reset
    this.playing = false;
    this.startPos = 0;
    this.startTime = 0;
    this.stoppedPos = 0;
    this.seq = 0;
    this.report = null;
    this.reportTime = 0;
    this.volume = 1;
    this.muted = false;
    this.onRunning = null; // called when the output starts running
    this.tapWaiters = [];
    this.tapOn = false;
    this.latencyFrames = 0;
    this.live = false;
    this.clockBased = false;
  }

  // A movie with this sound (rate 0: none) is opened.
  configure(rate, channels, bits) {
    this.stop();
    this.rate = rate;
    this.channels = channels === 1 ? 1 : 2;
    this.bits = bits === 8 ? 8 : 16;
    this.blockAlign = this.channels * (this.bits / 8);
    this.reset(0);
    if (!rate || typeof AudioContext === 'undefined') return;
    try {
      if (!this.ctx || this.ctx.sampleRate !== rate) this.makeContext(rate);
    } catch (e) {
      this.ctx = null;
      this.node = null;
      return; // the movie plays on, paced by the clock
    }
    this.post({type: 'format', channels: this.channels, bits: this.bits});
  }

  makeContext(rate) {
    if (this.ctx) this.ctx.close();
    this.node = null;
    const ctx = new AudioContext({sampleRate: rate});
    this.ctx = ctx;
    this.gain = ctx.createGain();
    this.gain.connect(ctx.destination);
    this.applyVolume();
    this.live = false;
    ctx.onstatechange = () => {
      if (ctx === this.ctx) this.checkLive();
    };
    ctx.audioWorklet.addModule('jexworklet.js').then(() => {
      if (ctx !== this.ctx) return;
      const node = new AudioWorkletNode(ctx, 'jex-sound-player', {
        numberOfInputs: 0,
        numberOfOutputs: 1,
        outputChannelCount: [2],
      });
      node.port.onmessage = (event) => this.onMessage(event.data);
      node.connect(this.gain);
      this.node = node;
      this.post({type: 'format', channels: this.channels, bits: this.bits});
      if (this.tapOn) this.post({type: 'tap', on: true});
      this.checkLive();
    }).catch(() => {
      this.node = null;
    });
  }

  // Called when the worklet or the context's state changes. When the output
  // comes to life while the sound plays: if the position was held at the
  // start (the output was expected), the worklet starts there and nothing
  // is lost; if the sound was taken to play on the clock, it starts at the
  // position reached, the current picture's sound.
  checkLive() {
    const live = this.running();
    if (live && !this.live) {
      this.live = true;
      if (this.playing) this.play(this.clockBased ? this.position() : this.startPos);
      if (this.onRunning) this.onRunning();
    } else if (!live) {
      this.live = false;
    }
  }

  // Whether sound output may start without a gesture, or has one.
  allowed() {
    if (this.ctx && this.ctx.state === 'running') return true;
    if (navigator.userActivation && navigator.userActivation.hasBeenActive) return true;
    return typeof navigator.getAutoplayPolicy === 'function' &&
        navigator.getAutoplayPolicy('audiocontext') === 'allowed';
  }

  post(message, transfer) {
    if (this.node) this.node.port.postMessage(message, transfer || []);
  }

  onMessage(m) {
    if (m.type === 'pos') {
      if (m.seq === this.seq) {
        this.report = m;
        this.reportTime = performance.now();
        this.latencyFrames = Math.round(this.latency() * this.rate);
      }
    } else if (m.type === 'tap') {
      const waiters = this.tapWaiters;
      this.tapWaiters = [];
      for (const w of waiters) w(m.data);
    }
  }

  // Forgets the sound kept: the next sound delivered starts at pos.
  reset(pos) {
    this.stop();
    this.pieces = [];
    this.end = pos;
    this.stoppedPos = pos;
    this.delivered = false;
  }

  // Sound the decoder delivered (copied), going on from the last.
  append(bytes) {
    const frames = Math.floor(bytes.length / this.blockAlign);
    if (!this.rate || frames === 0) return;
    const piece = {pos: this.end, end: this.end + frames,
      data: bytes.slice(0, frames * this.blockAlign)};
    this.pieces.push(piece);
    this.end = piece.end;
    this.delivered = true;
    if (this.playing && this.node) {
      const data = piece.data.slice();
      this.post({type: 'data', pos: piece.pos, data}, [data.buffer]);
    }
    // A second before the position heard (or where the sound stands) is
    // kept, for a start again at the position heard.
    const keep = (this.playing ? this.position() : this.stoppedPos) - this.rate;
    let drop = 0;
    while (drop < this.pieces.length - 1 && this.pieces[drop].end <= keep) drop++;
    if (drop > 0) this.pieces.splice(0, drop);
  }

  running() {
    return this.ctx !== null && this.node !== null && this.ctx.state === 'running';
  }

  // Starts the sound at pos.
  play(pos) {
    this.seq++;
    this.playing = true;
    this.clockBased = false;
    this.startPos = pos;
    this.startTime = performance.now();
    this.report = null;
    if (!this.node) return;
    const pieces = [];
    const transfer = [];
    for (const p of this.pieces) {
      if (p.end <= pos) continue;
      const data = p.data.slice();
      pieces.push({pos: p.pos, data});
      transfer.push(data.buffer);
    }
    this.post({type: 'play', pos, seq: this.seq, pieces}, transfer);
  }

  // Stops the sound; returns the position heard, where it would go on.
  stop() {
    if (!this.playing) return this.stoppedPos;
    const at = this.position();
    this.seq++;
    this.playing = false;
    this.stoppedPos = at;
    this.post({type: 'stop', seq: this.seq});
    return at;
  }

  // Stopped, the sound goes on at pos when it plays again.
  hold(pos) {
    this.stop();
    this.stoppedPos = pos;
  }

  // Seconds between what the worklet renders and what is heard.
  latency() {
    if (!this.ctx) return 0;
    return (this.ctx.outputLatency || 0) + (this.ctx.baseLatency || 0);
  }

  // The position being heard: the start, plus what the worklet has
  // rendered since, less the output latency. While the output is coming up
  // (for at most HOLD_MS) the position holds at the start, and the pictures
  // wait for the sound. Without sound output (no gesture yet, or none at
  // all) the sound is taken to play on the clock, and so it is while the
  // worklet's reports stop coming.
  position() {
    if (!this.playing) return this.stoppedPos;
    const now = performance.now();
    let frames;
    const up = this.running();
    if (up && this.report) {
      // Between reports the worklet renders on at the sample rate, for up to
      // one report's worth of frames.
      const quiet = now - this.reportTime;
      const since = Math.min(REPORT_FRAMES, Math.floor(quiet * this.rate / 1000));
      frames = this.report.frames + since - this.latencyFrames;
      if (quiet > STALL_MS) frames += Math.floor((quiet - STALL_MS) * this.rate / 1000);
    } else if (!this.clockBased && this.ctx && this.ctx.state !== 'closed' &&
        (up || this.allowed()) && now - this.startTime < HOLD_MS) {
      frames = 0;
    } else {
      this.clockBased = true;
      frames = Math.floor((now - this.startTime) * this.rate / 1000);
    }
    return this.startPos + Math.max(0, frames);
  }

  resume() {
    if (this.ctx && this.ctx.state !== 'running' && this.ctx.state !== 'closed') {
      this.ctx.resume().catch(() => {});
    }
  }

  setVolume(v) {
    this.volume = Math.min(1, Math.max(0, v));
    this.applyVolume();
  }

  setMuted(m) {
    this.muted = !!m;
    this.applyVolume();
  }

  applyVolume() {
    if (this.gain) this.gain.gain.value = this.muted ? 0 : this.volume;
  }

  tap(on) {
    this.tapOn = !!on;
    this.post({type: 'tap', on: this.tapOn});
  }

  takeTap() {
    return new Promise((resolve) => {
      if (!this.node) {
        resolve(new Uint8Array(0));
        return;
      }
      this.tapWaiters.push(resolve);
      this.post({type: 'tap-take'});
    });
  }
}

// ---- Engine -------------------------------------------------------------------

// One instance of jex.wasm. It reads movies through the file descriptors it
// is given, each served from bytes held here.
class Engine {
  constructor() {
    this.exports = null;
    this.files = new Map(); // descriptor -> {bytes, pos}
    this.nextFd = 3;
  }

  async load(url) {
    const response = await fetch(url);
    if (!response.ok) throw new Error('cannot load ' + url);
    const bytes = await response.arrayBuffer();
    const {instance} = await WebAssembly.instantiate(bytes, this.imports());
    this.exports = instance.exports;
    this.exports._initialize();
  }

  memory() {
    return this.exports.memory.buffer;
  }

  // A new descriptor, serving no bytes yet.
  descriptor() {
    const fd = this.nextFd++;
    this.files.set(fd, {bytes: new Uint8Array(0), pos: 0});
    return fd;
  }

  serve(fd, bytes) {
    this.files.set(fd, {bytes, pos: 0});
  }

  imports() {
    const view = () => new DataView(this.memory());
    const wasi = {
      fd_read: (fd, iovs, count, nread) => {
        const file = this.files.get(fd);
        if (!file) return WASI_EBADF;
        const dv = view();
        const bytes = new Uint8Array(this.memory());
        let total = 0;
        for (let i = 0; i < count; i++) {
          const ptr = dv.getUint32(iovs + 8 * i, true);
          const len = dv.getUint32(iovs + 8 * i + 4, true);
          const n = Math.max(0, Math.min(len, file.bytes.length - file.pos));
          bytes.set(file.bytes.subarray(file.pos, file.pos + n), ptr);
          file.pos += n;
          total += n;
          if (n < len) break;
        }
        dv.setUint32(nread, total, true);
        return 0;
      },
      fd_seek: (fd, offset, whence, newOffset) => {
        const file = this.files.get(fd);
        if (!file) return WASI_EBADF;
        const base = whence === 0 ? 0 : whence === 1 ? file.pos : file.bytes.length;
        const at = base + Number(offset);
        if (!Number.isSafeInteger(at) || at < 0) return WASI_EINVAL;
        file.pos = at;
        view().setBigUint64(newOffset, BigInt(at), true);
        return 0;
      },
      clock_time_get: (id, precision, time) => {
        view().setBigUint64(time, BigInt(Math.round(performance.now() * 1e6)), true);
        return 0;
      },
      poll_oneoff: () => WASI_ENOSYS,
      // The C library's formatting brings its streams along; nothing
      // writes or closes a descriptor.
      fd_write: () => WASI_EBADF,
      fd_close: () => WASI_EBADF,
    };
    return {wasi_snapshot_preview1: wasi};
  }

  // The text of the C string at ptr.
  string(ptr) {
    const bytes = new Uint8Array(this.memory(), ptr);
    let end = 0;
    while (end < 200 && bytes[end] !== 0) end++;
    return new TextDecoder().decode(bytes.subarray(0, end));
  }

  text(code) {
    return this.string(this.exports.jw_error_text(code));
  }

  // The slots a movie object's calls fill.
  fields(movie) {
    return new Float64Array(this.memory(), this.exports.jw_fields(movie), F.COUNT);
  }
}

// ---- Player ---------------------------------------------------------------------

const NO_INFO = {frames: 0, period: 0, width: 0, height: 0, bits: 0, tracks: 0, rate: 0,
  channels: 0, sampleBits: 0};

class Player {
  constructor(ui) {
    this.ui = ui;
    this.sound = new SoundOut();
    this.sound.onRunning = () => this.ui.soundStarted();
    this.engine = new Engine();
    this.movie = 0; // the movie object in jex.wasm
    this.fd = 0;
    this.audio = 0; // room for sound taken from jex.wasm
    this.bytes = null; // the file
    this.name = '';
    this.info = NO_INFO;
    this.timer = null;
    this.opened = false;
    this.paused = true;
    this.ended = false;
    this.error = null;
    this.errorDetail = null;
    this.frame = 0;
    // The picture of the frame shown: {rgba, width, height, displayHeight,
    // bits}, and whether the canvas has it.
    this.picture = null;
    this.drawn = false;
    // The last frame passed, with the time it was due, and the next one
    // (or the result that ends the movie), decoded ahead.
    this.last = null;
    this.next = null;
    // Where the decoder stands: the frame it decodes next (Infinity: at its
    // end), and whether a seek left that frame waiting.
    this.decoderNext = 0;
    this.decoderPending = false;
    this.dropped = 0;
    this.track = 0;
    this.modeFlags = 0;
    this.loop = false;
    this.busy = null; // a seek or a change of track under way
    // Sound against pictures while playing: the last frame's lead of the
    // sound in ms (negative: the sound lags), the largest size of it after
    // the first second, and the frames that went into it.
    this.sync = {lead: 0, worst: 0, frames: 0, within: 0, seen: 0};
  }

  async start() {
    await this.engine.load('jex.wasm');
    const e = this.engine.exports;
    this.movie = e.jw_create();
    this.audio = e.jw_malloc(SOUND_CHUNK);
    if (!this.movie || !this.audio) throw new Error('out of memory');
    this.fd = this.engine.descriptor();
  }

  get frames() {
    return this.info.frames;
  }

  get period() {
    return this.info.period;
  }

  get width() {
    return this.picture ? this.picture.width : 0;
  }

  get height() {
    return this.picture ? this.picture.height : 0;
  }

  async open(source) {
    this.stopTimer();
    let bytes;
    let name;
    if (typeof source === 'string') {
      const url = new URL(source, document.baseURI);
      if (url.origin !== location.origin) throw new Error('only movies on this site can be opened');
      const response = await fetch(url.href);
      if (!response.ok) throw new Error('cannot load ' + url.pathname + ': ' + response.status);
      bytes = new Uint8Array(await response.arrayBuffer());
      name = decodeURIComponent(url.pathname.split('/').pop());
    } else {
      bytes = new Uint8Array(await source.arrayBuffer());
      name = source.name || 'movie';
    }
    if (this.busy) await this.busy;
    this.stopTimer();
    this.bytes = bytes;
    this.name = name;
    this.engine.serve(this.fd, bytes);
    this.opened = false;
    this.ended = false;
    this.frame = 0;
    this.picture = null;
    this.dropped = 0;
    this.sync = {lead: 0, worst: 0, frames: 0, within: 0, seen: 0};
    this.track = this.track & 31;
    if (!this.openDecoder()) return;
    this.last = null;
    this.decodeNext();
    this.opened = true;
    this.paused = false;
    this.ui.opened();
    this.schedule(0);
  }

  // Opens the decoder on the file with the player's mode flags and track.
  // False (and the error shown) when it fails.
  openDecoder() {
    const e = this.engine.exports;
    this.error = null;
    this.errorDetail = null;
    this.info = NO_INFO;
    this.next = null;
    const result = e.jw_open(this.movie, this.fd, this.modeFlags, this.track);
    this.decoderNext = 0;
    this.decoderPending = false;
    if (result !== MOVIE_OK) {
      this.sound.configure(0, 0, 0);
      this.fail(result);
      return false;
    }
    const f = this.engine.fields(this.movie);
    this.info = {frames: f[F.FRAMES], period: f[F.PERIOD], width: f[F.MOVIE_WIDTH],
      height: f[F.MOVIE_HEIGHT], bits: f[F.MOVIE_BITS], tracks: f[F.TRACKS], rate: f[F.RATE],
      channels: f[F.CHANNELS], sampleBits: f[F.SAMPLE_BITS]};
    this.sound.configure(this.info.rate, this.info.channels, this.info.sampleBits);
    return true;
  }

  // Decodes the next frame into this.next, and takes the sound that came
  // with it. After a seek the sound kept starts again at the frame's own.
  decodeNext(seeking) {
    const result = this.nextFrame(true);
    let next;
    if (result === MOVIE_OK) {
      const f = this.engine.fields(this.movie);
      next = {result, index: f[F.INDEX], pts: f[F.PTS], sample: f[F.SAMPLE],
        picture: f[F.RGBA] ? {rgba: f[F.RGBA], width: f[F.RGBA_WIDTH], height: f[F.RGBA_ROWS],
          displayHeight: f[F.DISPLAY_HEIGHT], bits: f[F.BITS]} : null};
      if (seeking) this.sound.reset(next.sample);
    } else {
      // The end (or the failure) comes a frame period after the last frame.
      const last = this.last;
      const period = this.period;
      next = {result, index: last ? last.index + 1 : 0, pts: last ? last.pts + period : 0,
        sample: last ? last.sample + Math.round(period * this.sound.rate / 1e6) : 0,
        picture: null};
    }
    this.takeSound();
    this.next = next;
  }

  // Hands the sound decoded so far to the sound output.
  takeSound() {
    if (!this.sound.rate) return;
    const e = this.engine.exports;
    for (;;) {
      const n = e.jw_read_audio(this.movie, this.audio, SOUND_CHUNK);
      if (n === 0) break;
      this.sound.append(new Uint8Array(this.memory(), this.audio, n));
    }
  }

  // The decoder's next frame, with its picture as RGBA or not.
  nextFrame(picture) {
    const result = this.engine.exports.jw_next_frame(this.movie, picture ? 1 : 0);
    this.decoderNext = result === MOVIE_OK ?
      this.engine.fields(this.movie)[F.INDEX] + 1 : Infinity;
    this.decoderPending = false;
    return result;
  }

  seekDecoder(index) {
    const result = this.engine.exports.jw_seek(this.movie, index);
    this.decoderNext = result === MOVIE_OK ? index : Infinity;
    this.decoderPending = result === MOVIE_OK;
    return result;
  }

  memory() {
    return this.engine.memory();
  }

  // Milliseconds until frame f is due (negative: late). A frame further on
  // in the sound than the last one waits for the sound, once it plays;
  // otherwise frames keep the distance of their times on the page's clock.
  dueIn(f) {
    const last = this.last;
    if (!last) return 0;
    if (this.sound.playing && f.sample > last.sample) {
      return (f.sample - this.sound.position()) * 1000 / this.sound.rate;
    }
    return last.dueAt + (f.pts - last.pts) / 1000 - performance.now();
  }

  // Makes frame f the one shown (drawn unless skip), with the time it was
  // due, and decodes the one after it.
  pass(f, due, skip) {
    const now = performance.now();
    const pacedBySound = this.sound.playing && this.last !== null && f.sample > this.last.sample;
    this.last = {index: f.index, pts: f.pts, sample: f.sample, dueAt: now + Math.min(0, due)};
    this.frame = f.index + 1;
    if (f.picture) {
      this.picture = f.picture;
      this.drawn = false;
    }
    if (skip) {
      this.dropped++;
    } else {
      if (!this.drawn) this.ui.draw();
      if (pacedBySound && !this.paused) this.measure(f);
    }
    // The sound starts with the first frame that has sound to go with it.
    if (!this.paused && !this.sound.playing && this.sound.delivered) this.sound.play(f.sample);
    this.decodeNext(false);
  }

  measure(f) {
    const lead = (this.sound.position() - f.sample) * 1000 / this.sound.rate;
    this.sync.lead = lead;
    // The first second of sound, while the output settles, is not
    // counted in the worst case.
    const settling = this.period ? Math.round(1e6 / this.period) : 15;
    if (++this.sync.seen > settling) {
      this.sync.worst = Math.max(this.sync.worst, Math.abs(lead));
      this.sync.frames++;
      if (Math.abs(lead) * 1000 <= this.period) this.sync.within++;
    }
  }

  fail(code) {
    const e = this.engine.exports;
    this.error = this.engine.text(code);
    const text = this.engine.string(e.jw_error(this.movie));
    const f = this.engine.fields(this.movie);
    this.errorDetail = {code: f[F.ERROR_CODE], offset: f[F.ERROR_OFFSET],
      opcode: f[F.ERROR_OPCODE], text};
    this.paused = true;
    this.opened = false;
    this.sound.stop();
    this.stopTimer();
    this.ui.update();
  }

  stopTimer() {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  schedule(ms) {
    this.stopTimer();
    if (this.paused || !this.opened) return;
    this.timer = setTimeout(() => this.tick(), ms);
  }

  // Passes every frame that is due, then sleeps until the next one is.
  tick() {
    this.timer = null;
    if (this.paused || !this.opened || this.busy) return;
    const sliceEnd = performance.now() + SLICE_MS;
    while (performance.now() < sliceEnd) {
      const next = this.next;
      const due = this.dueIn(next);
      if (due > 0) {
        // A frame passed without drawing goes up while the page waits.
        if (!this.drawn) this.ui.draw();
        this.schedule(due);
        return;
      }
      if (next.result !== MOVIE_OK) {
        this.finish(next.result);
        return;
      }
      // More than a period late: the next frame is due as well.
      const late = this.period > 0 && -due * 1000 > this.period &&
          next.index + 1 < this.frames;
      this.pass(next, due, late);
      if (this.paused || !this.opened) return;
    }
    this.schedule(0);
  }

  // The movie reached its end, or failed.
  finish(result) {
    if (result !== MOVIE_END) {
      this.fail(result);
      return;
    }
    if (this.loop && !this.paused) {
      this.goTo(0);
      return;
    }
    this.sound.stop();
    if (!this.drawn) this.ui.draw();
    this.ended = true;
    this.paused = true;
    this.stopTimer();
    this.ui.update();
  }

  // Brings the decoder near frame index when it lies far ahead, in hops of
  // a few frames, with a break for the page after every SLICE_MS: a first
  // seek far ahead decodes all the way there (the decoder makes checkpoints
  // as it goes; a hop starts from one when one lies further on). The sound
  // of the frames passed is left to the seek that follows. Returns the
  // engine's result.
  async approach(index) {
    let sliceEnd = performance.now() + SLICE_MS;
    while (this.decoderNext + SEEK_HOP < index) {
      let result = this.seekDecoder(this.decoderNext + SEEK_HOP);
      if (result === MOVIE_OK) result = this.nextFrame(false);
      if (result !== MOVIE_OK) return result;
      if (performance.now() > sliceEnd) {
        await new Promise((resolve) => setTimeout(resolve, 0));
        sliceEnd = performance.now() + SLICE_MS;
      }
    }
    return MOVIE_OK;
  }

  // Shows frame index (from 0), decoded from the nearest checkpoint, with
  // the sound from its sample. Returns the engine's result.
  goTo(index) {
    this.sound.stop();
    // The sound read after a seek that restores a checkpoint starts at the
    // frame's own sample; after a seek ahead of the decoder it goes on from
    // where it was last read, which may lie past the frame's. So a seek
    // ahead first leaves another frame waiting, and the seek then restores.
    if (!this.decoderPending && index >= this.decoderNext) {
      this.seekDecoder(index > this.decoderNext ? this.decoderNext : index + 1);
    }
    let result = this.seekDecoder(index);
    if (result === MOVIE_OK) {
      this.last = null;
      this.decodeNext(true);
      result = this.next.result;
    }
    if (result === MOVIE_OK) {
      this.ended = false;
      this.opened = true;
      this.pass(this.next, 0, false);
      if (this.paused) this.sound.hold(this.last.sample);
      this.schedule(0);
    } else if (result === MOVIE_END) {
      this.finish(result);
    } else {
      this.fail(result);
    }
    return result;
  }

  play() {
    if (!this.opened && !this.ended) return;
    this.sound.resume();
    if (this.ended) {
      this.paused = false;
      this.goTo(0);
      this.ui.update();
      return;
    }
    if (!this.paused) return;
    this.paused = false;
    // The shown frame counts as due now; the sound goes on where it stopped.
    if (this.last) this.last.dueAt = performance.now();
    if (this.sound.delivered) this.sound.play(this.sound.stoppedPos);
    this.ui.update();
    this.schedule(0);
  }

  pause() {
    if (this.paused) return;
    this.paused = true;
    this.stopTimer();
    this.sound.stop();
    if (!this.drawn) this.ui.draw();
    this.ui.update();
  }

  togglePlay() {
    if (this.paused) this.play();
    else this.pause();
  }

  // One frame forward, paused: always the next frame.
  step() {
    if (!this.opened || this.busy) return;
    this.pause();
    const next = this.next;
    if (next.result !== MOVIE_OK) {
      this.finish(next.result);
      return;
    }
    this.pass(next, 0, false);
    this.sound.hold(this.last.sample);
    this.ui.update();
  }

  // Runs work (a function returning a promise) after any seek under way;
  // the player goes on playing afterwards if it was.
  exclusive(work) {
    const run = async () => {
      if (this.busy) await this.busy;
      await work();
    };
    const done = run().finally(() => {
      if (this.busy === done) this.busy = null;
      this.schedule(0);
    });
    this.busy = done;
    return done;
  }

  // Goes to frame n (from 1).
  seek(n) {
    return this.exclusive(async () => {
      if (!this.movie || (!this.opened && !this.ended)) return;
      this.stopTimer();
      const last = this.frames > 0 ? this.frames : Infinity;
      const target = Math.max(1, Math.min(Math.floor(n) || 1, last));
      if (this.ended) this.paused = true;
      this.sound.stop();
      const result = await this.approach(target - 1);
      if (result === MOVIE_OK) this.goTo(target - 1);
      else this.finish(result);
      this.ui.update();
    });
  }

  seekSeconds(delta) {
    if (!this.period) return this.seek(this.frame + Math.sign(delta));
    const frames = Math.round(delta * 1e6 / this.period);
    return this.seek(Math.max(1, this.frame + frames));
  }

  // The next track that carries sound.
  nextTrack() {
    let t = this.track;
    for (let i = 1; i <= 16; i++) {
      const c = (this.track + i) % 16;
      if (this.info.tracks & (1 << c)) {
        t = c;
        break;
      }
    }
    return this.setTrack(t);
  }

  // Opens the movie again on another track, at the same frame.
  setTrack(t) {
    this.track = t & 31;
    return this.exclusive(async () => {
      if (!this.bytes || (!this.opened && !this.ended)) return;
      this.stopTimer();
      const at = Math.max(1, this.frame);
      if (this.ended) this.paused = true;
      if (!this.openDecoder()) return;
      const result = await this.approach(at - 1);
      if (result === MOVIE_OK) this.goTo(at - 1);
      else this.finish(result);
      this.ui.update();
    });
  }

  setModeFlags(flags) {
    this.modeFlags = flags >>> 0;
    if (this.bytes && this.bytes.length > 0) return this.open(new File([this.bytes], this.name));
    return Promise.resolve();
  }

  // The picture shown as RGBA, a view into jex.wasm's memory; null when
  // there is none.
  rgba() {
    const p = this.picture;
    if (!p) return null;
    return {width: p.width, height: p.height,
      data: new Uint8ClampedArray(this.memory(), p.rgba, p.width * p.height * 4)};
  }

  pixels() {
    const p = this.rgba();
    return p ? new Uint8ClampedArray(p.data) : new Uint8ClampedArray(0);
  }
}

// ---- Page -----------------------------------------------------------------------

class Page {
  constructor() {
    this.$ = (id) => document.getElementById(id);
    this.canvas = this.$('picture');
    this.context = this.canvas.getContext('2d');
    this.player = new Player(this);
    this.infoShown = false;
    this.updated = 0;
  }

  async start() {
    const params = new URLSearchParams(location.search);
    const flags = params.get('mode-flags');
    if (flags !== null && /^[0-9]+$/.test(flags)) this.player.modeFlags = Number(flags) >>> 0;
    this.$('mode-flags').value = String(this.player.modeFlags);
    this.bind();
    await this.player.start();
    this.update();
    const movie = params.get('movie');
    if (movie) await this.openMovie(movie);
  }

  async openMovie(source) {
    try {
      await this.player.open(source);
    } catch (e) {
      this.player.error = String(e.message || e);
      this.update();
    }
  }

  bind() {
    const p = this.player;
    this.$('file').addEventListener('change', (event) => {
      const file = event.target.files[0];
      if (file) this.openMovie(file);
      event.target.value = '';
    });
    document.addEventListener('dragover', (event) => event.preventDefault());
    document.addEventListener('drop', (event) => {
      event.preventDefault();
      const file = event.dataTransfer.files[0];
      if (file) this.openMovie(file);
    });
    this.$('play').addEventListener('click', () => p.togglePlay());
    this.$('step').addEventListener('click', () => p.step());
    this.$('seek').addEventListener('change', (event) => p.seek(Number(event.target.value)));
    this.$('volume').addEventListener('input', (event) => {
      p.sound.setVolume(Number(event.target.value));
    });
    this.$('mute').addEventListener('click', () => {
      p.sound.setMuted(!p.sound.muted);
      this.update();
    });
    this.$('track').addEventListener('click', () => p.nextTrack());
    this.$('loop').addEventListener('change', (event) => {
      p.loop = event.target.checked;
    });
    this.$('mode-flags').addEventListener('change', (event) => {
      const v = Number(event.target.value);
      if (Number.isInteger(v) && v >= 0) p.setModeFlags(v);
    });
    this.$('fullscreen').addEventListener('click', () => this.toggleFullscreen());
    this.$('info').addEventListener('click', () => this.toggleInfo());
    // Browsers allow sound only after a gesture: the first one starts it.
    const gesture = () => p.sound.resume();
    document.addEventListener('pointerdown', gesture);
    document.addEventListener('keydown', gesture);
    document.addEventListener('keydown', (event) => this.key(event));
    // A button keeps no focus after a click, so that Space and Enter go
    // to the player's keys rather than clicking it again.
    for (const button of document.querySelectorAll('button')) {
      button.addEventListener('click', () => button.blur());
    }
    window.addEventListener('resize', () => this.layout());
    document.addEventListener('fullscreenchange', () => this.layout());
  }

  key(event) {
    if (event.ctrlKey || event.altKey || event.metaKey) return;
    const target = event.target;
    if (target && (target.tagName === 'INPUT' && target.type !== 'range' &&
        target.type !== 'checkbox' && target.type !== 'button')) {
      return;
    }
    const p = this.player;
    const actions = {
      ' ': () => p.togglePlay(),
      'p': () => p.togglePlay(),
      '.': () => p.step(),
      ',': () => p.seek(p.frame - 1),
      'ArrowLeft': () => p.seekSeconds(-5),
      'ArrowRight': () => p.seekSeconds(5),
      'ArrowDown': () => p.seekSeconds(-60),
      'ArrowUp': () => p.seekSeconds(60),
      'Home': () => p.seek(1),
      '9': () => this.setVolume(p.sound.volume - 0.1),
      '0': () => this.setVolume(p.sound.volume + 0.1),
      'm': () => {
        p.sound.setMuted(!p.sound.muted);
        this.update();
      },
      't': () => p.nextTrack(),
      'l': () => {
        p.loop = !p.loop;
        this.update();
      },
      'i': () => this.toggleInfo(),
      'f': () => this.toggleFullscreen(),
    };
    const action = actions[event.key];
    if (!action) return;
    event.preventDefault();
    action();
  }

  setVolume(v) {
    this.player.sound.setVolume(Math.round(v * 10) / 10);
    this.$('volume').value = String(this.player.sound.volume);
  }

  toggleInfo() {
    this.infoShown = !this.infoShown;
    this.update();
  }

  toggleFullscreen() {
    const stage = this.$('stage');
    if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
    else if (stage.requestFullscreen) stage.requestFullscreen().catch(() => {});
  }

  opened() {
    const seek = this.$('seek');
    seek.max = String(Math.max(1, this.player.frames));
    seek.value = '1';
    document.title = this.player.name + ' \u2014 JEX player';
    this.update();
  }

  soundStarted() {
    this.$('sound-hint').hidden = true;
  }

  // The picture keeps its shape: half-height movies are shown at twice
  // their rows.
  layout() {
    const stage = this.$('stage');
    const w = this.canvas.width;
    const h = this.canvas.height;
    const picture = this.player.picture;
    if (!w || !h || !picture) return;
    const shownH = picture.displayHeight === 2 * h ? 2 * h : h;
    const sw = stage.clientWidth;
    const sh = stage.clientHeight;
    const scale = Math.min(sw / w, sh / shownH);
    this.canvas.style.width = Math.floor(w * scale) + 'px';
    this.canvas.style.height = Math.floor(shownH * scale) + 'px';
  }

  draw() {
    const picture = this.player.rgba();
    if (!picture) return;
    this.player.drawn = true;
    if (this.canvas.width !== picture.width || this.canvas.height !== picture.height) {
      this.canvas.width = picture.width;
      this.canvas.height = picture.height;
      this.layout();
    }
    this.context.putImageData(new ImageData(picture.data, picture.width, picture.height), 0, 0);
    const now = performance.now();
    if (this.player.paused || now - this.updated >= CONTROLS_MS) this.update();
  }

  update() {
    this.updated = performance.now();
    const p = this.player;
    this.$('play').textContent = p.paused ? 'Play' : 'Pause';
    this.$('mute').textContent = p.sound.muted ? 'Unmute' : 'Mute';
    this.$('track').textContent = 'Track ' + p.track;
    this.$('loop').checked = p.loop;
    const seek = this.$('seek');
    if (document.activeElement !== seek) seek.value = String(Math.max(1, p.frame));
    this.$('position').textContent = p.frame + ' / ' + p.frames;
    const status = this.$('status');
    status.textContent = p.error !== null ? p.error : p.ended ? 'The movie has ended.' : '';
    status.className = p.error !== null ? 'error' : '';
    status.title = p.errorDetail ? p.errorDetail.text : '';
    const sound = p.sound;
    this.$('sound-hint').hidden = !sound.rate || !sound.ctx || sound.running();
    const info = this.$('overlay');
    info.hidden = !this.infoShown;
    if (this.infoShown) {
      const seconds = (frames) => (frames * p.period / 1e6).toFixed(2) + ' s';
      const lines = [
        'frame ' + p.frame + ' of ' + p.frames,
        'time ' + seconds(p.frame) + ' of ' + seconds(p.frames),
        'frames passed late without drawing ' + p.dropped,
        'picture ' + this.canvas.width + ' x ' + this.canvas.height +
            (p.picture && p.picture.bits === 16 ? ', 16-bit' : ', 8-bit') +
            (p.modeFlags ? ', mode flags ' + p.modeFlags : ''),
        'sound track ' + p.track + (sound.rate && sound.ctx ? ', ' + sound.rate + ' Hz, latency ' +
            Math.round(sound.latency() * 1000) + ' ms' : ', none'),
        'sound ' + (p.sync.frames ? (p.sync.lead >= 0 ? 'leads by ' : 'lags by ') +
            Math.abs(p.sync.lead).toFixed(1) + ' ms' : 'not measured'),
      ];
      const d = p.errorDetail;
      if (d) {
        lines.push('error ' + d.code + (d.offset >= 0 ? ' at byte ' + d.offset : '') +
            (d.opcode >= 0 ? ', record ' + d.opcode : '') + ': ' + d.text);
      }
      info.textContent = lines.join('\n');
    }
  }
}

const page = new Page();
const player = page.player;
window.jexPlayer = {
  open: (source) => page.openMovie(source),
  play: () => player.play(),
  pause: () => player.pause(),
  step: () => player.step(),
  seek: (frame) => player.seek(frame),
  get frame() { return player.frame; },
  get frames() { return player.frames; },
  get paused() { return player.paused; },
  get ended() { return player.ended; },
  get error() { return player.error; },
  get errorDetail() { return player.errorDetail && {...player.errorDetail}; },
  get loop() { return player.loop; },
  set loop(v) { player.loop = !!v; page.update(); },
  get volume() { return player.sound.volume; },
  set volume(v) { page.setVolume(Number(v)); },
  get muted() { return player.sound.muted; },
  set muted(v) { player.sound.setMuted(v); page.update(); },
  get track() { return player.track; },
  set track(v) { player.setTrack(Number(v)); },
  get modeFlags() { return player.modeFlags; },
  get width() { return player.width; },
  get height() { return player.height; },
  get sync() {
    const {lead, worst, frames, within} = player.sync;
    return {lead, worst, frames, within};
  },
  pixels: () => player.pixels(),
  soundTap: (on) => player.sound.tap(on),
  takeSoundTap: () => player.sound.takeTap(),
  get ready() { return ready; },
};
const ready = page.start().catch((e) => {
  player.error = String(e.message || e);
  page.update();
});
