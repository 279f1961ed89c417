// <jex-player>: a JEX movie player as a custom element, in an ES module.
//
//   <script type="module" src="/players/jex/jex-player.js"></script>
//   <jex-player src="/movies/intro.jex" controls></jex-player>
//
// Each element is a player of its own, with its own instance of the engine
// (jex.wasm, compiled once for the page) and its own sound output (an
// AudioWorklet, jexworklet.js). Both files are found beside this module,
// wherever the folder is copied to.
//
// The engine is the pull decoder: it hands out each frame the movie shows,
// in order, with the time a real-time player shows it and its position in
// the movie's sound, and the decoded sound, without ever waiting. The
// element paces the pictures itself: with sound, a frame goes up when the
// sound heard reaches the frame's sample; without (or before the sound
// begins), when the page's clock reaches the frame's time. Between frames
// it sleeps in a timer. While playing, a frame that comes more than a
// frame period late is passed without being drawn (never the last one).
// Stepping always shows the next frame; seeking goes to the decoder's
// nearest checkpoint and decodes forward, in slices with breaks for the
// page.
//
// Play while downloading: the movie's bytes come from the response stream
// as they arrive, and the engine reads them chunk by chunk. Before each
// step the element makes sure the chunk the decoder reads next and a
// stretch beyond it have arrived (the chunk header it read last gives the
// next chunk's length); while they have not, it waits ("waiting") without
// blocking the page. Should a step read further still, the read answers
// "not yet", the step fails, and once more has arrived the decoder goes
// back to its nearest checkpoint and decodes the frame again.
//
// Attributes: src, autoplay, muted, loop, controls, start (seconds), track,
// mode-flags, preload (none, metadata: the default, auto).
// Properties and methods, shaped like a media element's: play() and
// pause() (Promises), load(), open(url or File or Blob) (a Promise that
// rejects with the error), currentTime, duration, paused, ended, volume,
// muted, loop, error ({code, message, detail}), readyState, buffered,
// seeking, src, track, modeFlags; and currentFrame (from 1), frames,
// step() and seekFrame(n) (Promises), pixels() (the frame shown as RGBA),
// videoWidth and videoHeight.
// Events: emptied, loadstart, progress, loadedmetadata, durationchange,
// loadeddata, canplay, play, playing, pause, waiting, seeking, seeked,
// timeupdate, ended, error, volumechange.

const HERE = new URL('.', import.meta.url);

const MOVIE_OK = 0;
const MOVIE_END = -1;
const MOVIE_IO_ERROR = -2;
const MOVIE_INVALID_FILE = -8;
// Not an engine result: the bytes for the next step have not arrived yet.
const WAIT = 'wait';
const WASI_EAGAIN = 6;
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
const SIGNATURE = 'Quorvanta JEX File';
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
// Shortest time between two updates of the controls while playing, and
// between two progress events.
const CONTROLS_MS = 250;
const PROGRESS_MS = 350;
// Bytes that hold the file header and the largest first chunk: the
// decoder opens once they have arrived.
const OPEN_BYTES = 26 + 4 + 65535 + 4;
// Bytes beyond the chunk the decoder reads next that must have arrived
// before a step: a few frames' worth, so that a step rarely runs out.
const LOOKAHEAD = 256 * 1024;
// The largest file the player holds (a movie fills a disc at most).
const MAX_FILE_BYTES = 2 ** 31 - 1;
// The piece of a download read at a time.
const SCRATCH_BYTES = 256 * 1024;
// Memory for the decoder's seek checkpoints.
const CHECKPOINT_BYTES = 24 << 20;
// Idle time after which the controls hide while playing.
const CONTROLS_IDLE_MS = 2500;
const DOUBLE_TAP_MS = 300;

// A failure told in words. kind: 'aborted' (a newer open), 'network',
// 'decode' or 'format', as a media element's error codes.
class PlayerError extends Error {
  constructor(kind, message, detail) {
    super(message);
    this.name = 'PlayerError';
    this.kind = kind;
    this.detail = detail || null;
  }

  get code() {
    return {aborted: 1, network: 2, decode: 3, format: 4}[this.kind] || 3;
  }
}

// 1234567 as "1 234 567".
function groupDigits(n) {
  return String(Math.max(0, Math.floor(n))).replace(/\B(?=(\d{3})+(?!\d))/g, ' ');
}

// Seconds as m:ss (h:mm:ss from an hour on); "-:--" when unknown.
function clockText(seconds) {
  if (!Number.isFinite(seconds) || seconds < 0) return '-:--';
  const s = Math.floor(seconds);
  const two = (n) => String(n).padStart(2, '0');
  if (s >= 3600) return Math.floor(s / 3600) + ':' + two(Math.floor(s / 60) % 60) + ':' + two(s % 60);
  return Math.floor(s / 60) + ':' + two(s % 60);
}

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

  // A movie with this sound (rate 0: none) is opened. The output is made
  // ready by prepare(): making an audio context may take the page a good
  // part of a second, which the first picture does not wait for.
  configure(rate, channels, bits) {
    this.stop();
    this.rate = rate;
    this.channels = channels === 1 ? 1 : 2;
    this.bits = bits === 8 ? 8 : 16;
    this.blockAlign = this.channels * (this.bits / 8);
    this.reset(0);
    if (this.ctx && this.ctx.sampleRate === rate) {
      this.post({type: 'format', channels: this.channels, bits: this.bits});
    }
  }

  prepare() {
    const rate = this.rate;
    if (!rate || typeof AudioContext === 'undefined' || (this.ctx && this.ctx.sampleRate === rate)) {
      return;
    }
    try {
      this.makeContext(rate);
    } catch (e) {
      this.ctx = null;
      this.node = null;
      return; // the movie plays on, paced by the clock
    }
    this.post({type: 'format', channels: this.channels, bits: this.bits});
  }

  // The element left the page: its audio output is closed (a page may
  // hold only a few), and prepare() makes a new one when it plays again.
  release() {
    this.stop();
    const ctx = this.ctx;
    this.ctx = null;
    this.node = null;
    this.gain = null;
    this.live = false;
    if (ctx) ctx.close().catch(() => {});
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
    ctx.audioWorklet.addModule(new URL('jexworklet.js', HERE).href).then(() => {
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
    this.volume = v;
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

// The compiled jex.wasm, shared by the players of the page.
let compiled = null;

function compileEngine() {
  if (!compiled) {
    compiled = fetch(new URL('jex.wasm', HERE).href).then((response) => {
      if (!response.ok) {
        throw new PlayerError('network', 'the player\'s engine (jex.wasm) could not be loaded: ' +
            'the server answered ' + response.status);
      }
      return response.arrayBuffer();
    }).then((bytes) => WebAssembly.compile(bytes));
    // A failure is not kept: the next player tries again.
    compiled.catch(() => {
      compiled = null;
    });
  }
  return compiled;
}

// One instance of jex.wasm. It reads movies through the file descriptors it
// is given, each served from a Download's bytes so far: a read that reaches
// past them while the download goes on answers "not yet" (and notes it in
// the file's starved), one that reaches past the end of a complete file
// is cut short (and notes it in hitEnd).
class Engine {
  constructor() {
    this.exports = null;
    this.files = new Map(); // descriptor -> {source, pos, starved, hitEnd}
    this.nextFd = 3;
  }

  async load() {
    const module = await compileEngine();
    const instance = await WebAssembly.instantiate(module, this.imports());
    this.exports = instance.exports;
    this.exports._initialize();
  }

  memory() {
    return this.exports.memory.buffer;
  }

  // A new descriptor serving source ({bytes, length, done}).
  open(source) {
    const fd = this.nextFd++;
    this.files.set(fd, {source, pos: 0, starved: false, hitEnd: false});
    return fd;
  }

  file(fd) {
    return this.files.get(fd) || null;
  }

  close(fd) {
    this.files.delete(fd);
  }

  imports() {
    const view = () => new DataView(this.memory());
    const wasi = {
      fd_read: (fd, iovs, count, nread) => {
        const file = this.files.get(fd);
        if (!file) return WASI_EBADF;
        const dv = view();
        const src = file.source;
        let wanted = 0;
        for (let i = 0; i < count; i++) wanted += dv.getUint32(iovs + 8 * i + 4, true);
        if (file.pos + wanted > src.length && !src.done) {
          file.starved = true;
          return WASI_EAGAIN;
        }
        const bytes = new Uint8Array(this.memory());
        let total = 0;
        for (let i = 0; i < count; i++) {
          const ptr = dv.getUint32(iovs + 8 * i, true);
          const len = dv.getUint32(iovs + 8 * i + 4, true);
          const n = Math.max(0, Math.min(len, src.length - file.pos));
          bytes.set(src.bytes.subarray(file.pos, file.pos + n), ptr);
          file.pos += n;
          total += n;
          if (n < len) {
            file.hitEnd = true;
            break;
          }
        }
        dv.setUint32(nread, total, true);
        return 0;
      },
      fd_seek: (fd, offset, whence, newOffset) => {
        const file = this.files.get(fd);
        if (!file) return WASI_EBADF;
        const size = file.source.done ? file.source.length : Number.MAX_SAFE_INTEGER;
        const base = whence === 0 ? 0 : whence === 1 ? file.pos : size;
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

// ---- Download -------------------------------------------------------------------

// The bytes of a movie as they arrive, from a URL (fetch, cancelled by
// abort()) or from a File or Blob. Reading stops once `want` bytes have
// arrived, until more are wanted: a movie that is not played downloads no
// more than its first chunks.
class Download {
  constructor(onChange) {
    this.onChange = onChange;
    this.bytes = new Uint8Array(0);
    this.length = 0;
    this.total = -1; // unknown
    this.done = false;
    this.failure = null;
    this.want = Infinity;
    this.name = '';
    this.firstByteAt = 0; // performance.now() when the first bytes came
    this.controller = new AbortController();
    this.gate = null;
    this.waiters = [];
  }

  get aborted() {
    return this.controller.signal.aborted;
  }

  // Starts; resolves once the answer has come, rejects with a PlayerError
  // when there is none.
  async begin(source) {
    let stream;
    if (typeof source === 'string') {
      const url = new URL(source, document.baseURI);
      this.name = decodeURIComponent(url.pathname.split('/').pop()) || url.host;
      let response;
      try {
        response = await fetch(url.href, {signal: this.controller.signal});
      } catch (e) {
        if (this.aborted) throw new PlayerError('aborted', 'a newer movie was opened');
        throw new PlayerError('network', url.origin === location.origin ?
          'the movie could not be downloaded: the server cannot be reached' :
          'the movie could not be downloaded: the server cannot be reached, or it does not ' +
            'let this site read its files');
      }
      if (!response.ok) {
        throw new PlayerError('network', 'the server answered ' + response.status +
            (response.statusText ? ' (' + response.statusText + ')' : '') + ' for ' + this.name);
      }
      const size = Number(response.headers.get('Content-Length'));
      const encoded = (response.headers.get('Content-Encoding') || 'identity') !== 'identity';
      if (!encoded && Number.isSafeInteger(size) && size >= 0) this.total = size;
      stream = response.body;
    } else {
      this.name = source.name || 'movie';
      this.total = source.size;
      stream = source.stream();
    }
    if (this.total > MAX_FILE_BYTES) {
      stream.cancel().catch(() => {});
      throw this.tooLarge(this.total);
    }
    try {
      this.bytes = new Uint8Array(this.total >= 0 ? this.total : 1 << 20);
    } catch (e) {
      stream.cancel().catch(() => {});
      throw new PlayerError('decode', 'the browser has no memory left for a file of ' +
          groupDigits(this.total) + ' bytes');
    }
    this.pump(stream);
  }

  // Reads the stream into bytes. A byte stream is read into one piece of
  // memory that goes back and forth, so that the download leaves no
  // garbage behind; another stream's pieces are copied as they come.
  async pump(stream) {
    let reader;
    let scratch = null;
    try {
      reader = stream.getReader({mode: 'byob'});
      scratch = new ArrayBuffer(SCRATCH_BYTES);
    } catch (e) {
      reader = stream.getReader();
    }
    try {
      for (;;) {
        while (this.length >= this.want && !this.aborted) {
          await new Promise((resolve) => {
            this.gate = resolve;
          });
        }
        if (this.aborted) {
          reader.cancel().catch(() => {});
          return;
        }
        const {value, done} = await (scratch ? reader.read(new Uint8Array(scratch)) :
          reader.read());
        if (this.aborted) return;
        if (value && scratch) scratch = value.buffer;
        if (value && value.length) this.append(value);
        if (done) break;
      }
      this.done = true;
      this.total = this.length;
    } catch (e) {
      if (this.aborted) return;
      this.failure = e instanceof PlayerError ? e :
        new PlayerError('network', 'the download broke off at byte ' + groupDigits(this.length));
      reader.cancel().catch(() => {});
    }
    this.changed();
  }

  append(chunk) {
    if (!this.firstByteAt) this.firstByteAt = performance.now();
    const end = this.length + chunk.length;
    if (end > MAX_FILE_BYTES) throw this.tooLarge(end);
    if (end > this.bytes.length) {
      let grown;
      try {
        grown = new Uint8Array(Math.min(MAX_FILE_BYTES, Math.max(end, 2 * this.bytes.length)));
      } catch (e) {
        throw new PlayerError('decode', 'the browser has no memory left for this movie (at byte ' +
            groupDigits(this.length) + ')');
      }
      grown.set(this.bytes.subarray(0, this.length));
      this.bytes = grown;
    }
    this.bytes.set(chunk, this.length);
    this.length = end;
    this.changed();
  }

  changed() {
    const waiters = this.waiters;
    this.waiters = [];
    for (const w of waiters) w();
    this.onChange();
  }

  tooLarge(bytes) {
    return new PlayerError('decode', 'the file is too large for the player (' +
        groupDigits(bytes) + ' bytes; it holds up to ' + groupDigits(MAX_FILE_BYTES) + ')');
  }

  // Resolves when more has arrived, or the download has ended.
  more() {
    if (this.done || this.failure || this.aborted) return Promise.resolve();
    return new Promise((resolve) => this.waiters.push(resolve));
  }

  // Reads on up to n bytes (Infinity: all).
  wantBytes(n) {
    if (n <= this.want) return;
    this.want = Math.max(this.want, n);
    if (this.gate) {
      const gate = this.gate;
      this.gate = null;
      gate();
    }
  }

  abort() {
    this.controller.abort();
    if (this.gate) this.gate();
    this.changed();
  }

  // Whether the file starts with the movie's signature.
  signed() {
    if (this.length < SIGNATURE.length) return false;
    for (let i = 0; i < SIGNATURE.length; i++) {
      if (this.bytes[i] !== SIGNATURE.charCodeAt(i)) return false;
    }
    return true;
  }
}

// ---- Player ---------------------------------------------------------------------

const NO_INFO = {frames: 0, period: 0, width: 0, height: 0, bits: 0, tracks: 0, rate: 0,
  channels: 0, sampleBits: 0};

const aborted = () => new PlayerError('aborted', 'a newer movie was opened');

// One movie at a time in one instance of the engine: its download, its
// decoder, its sound and its pacing. ui is the element that shows it.
class Player {
  constructor(ui) {
    this.ui = ui;
    this.sound = new SoundOut();
    this.sound.onRunning = () => this.ui.soundStarted();
    this.engine = new Engine();
    this.movie = 0; // the movie object in jex.wasm
    this.audio = 0; // room for sound taken from jex.wasm
    this.generation = 0; // of the open under way; older ones give up
    this.download = null;
    this.fd = 0;
    this.file = null; // the engine's view of the download
    this.timer = null;
    this.track = 0;
    this.modeFlags = 0;
    this.loop = false;
    this.preload = 'metadata';
    this.lookahead = LOOKAHEAD;
    this.forget();
  }

  // The state of one movie, as before any is opened.
  forget() {
    this.needBytes = 0; // after a step that ran out: the bytes to wait for
    this.exact = false; // info.frames counts the whole movie
    this.firstPos = 0; // where the decoder stood after the first frame
    this.name = '';
    this.info = NO_INFO;
    this.opened = false;
    this.paused = true;
    this.ended = false;
    this.waiting = false;
    this.seeking = false;
    this.busy = null; // a seek or a change of track under way
    this.error = null; // a PlayerError
    this.errorDetail = null;
    this.frame = 0;
    // The picture of the frame shown: {rgba, width, height, displayHeight,
    // bits}, and whether the canvas has it.
    this.picture = null;
    this.drawn = false;
    // The last frame passed, with the time it was due, and the next one
    // (or the result that ends the movie, or WAIT), decoded ahead.
    this.last = null;
    this.next = null;
    // Where the decoder stands: the frame it decodes next (Infinity: at its
    // end), and whether a seek left that frame waiting.
    this.decoderNext = 0;
    this.decoderPending = false;
    this.dropped = 0;
    this.reruns = 0; // steps that ran out of bytes, to be decoded again
    // Sound against pictures while playing: the last frame's lead of the
    // sound in ms (negative: the sound lags), the largest size of it after
    // the first second, and the frames that went into it.
    this.sync = {lead: 0, worst: 0, frames: 0, within: 0, seen: 0};
  }

  async start() {
    await this.engine.load();
    const e = this.engine.exports;
    this.movie = e.jw_create();
    this.audio = e.jw_malloc(SOUND_CHUNK);
    if (!this.movie || !this.audio) {
      throw new PlayerError('decode', 'the browser has no memory left for the player');
    }
  }

  // The frames of the movie; while it downloads, an estimate from the
  // bytes the frames decoded so far took after the first.
  get frames() {
    const d = this.download;
    const file = this.file;
    if (this.exact || !d || !file || d.total <= 0) return this.info.frames;
    const decoded = Number.isFinite(this.decoderNext) ? this.decoderNext : this.frame;
    const bytes = file.pos - this.firstPos;
    const guess = this.firstPos > 0 && decoded > 1 && bytes > 0 ?
      decoded + Math.round((d.total - file.pos) * (decoded - 1) / bytes) : 0;
    return Math.max(this.info.frames, this.frame, guess);
  }

  get period() {
    return this.info.period;
  }

  // The frame (from 1) shown at t seconds. Periods are whole microseconds:
  // a time within a millisecond before a frame's counts as its.
  frameAt(t) {
    return Math.floor((t * 1e6 + 1000) / this.period) + 1;
  }

  get width() {
    return this.picture ? this.picture.width : 0;
  }

  get height() {
    return this.picture ? this.picture.height : 0;
  }

  // Seconds of the frame shown (by the frame period, as the duration and
  // seeking count them; by its own time when the movie has no timer), and
  // of the movie (NaN: unknown).
  get time() {
    if (!this.last) return 0;
    return this.period ? this.last.index * this.period / 1e6 : this.last.pts / 1e6;
  }

  get duration() {
    if (!this.opened && !this.ended) return NaN;
    return this.period ? this.frames * this.period / 1e6 : NaN;
  }

  // The fraction of the file that has arrived.
  get loaded() {
    const d = this.download;
    if (!d) return 0;
    if (d.done) return 1;
    return d.total > 0 ? Math.min(1, d.length / d.total) : 0;
  }

  // Stops and forgets the movie: its download, decoder, picture and sound.
  clear() {
    const had = this.download !== null;
    this.generation++;
    this.stopTimer();
    if (this.download) this.download.abort();
    this.download = null;
    if (this.fd) this.engine.close(this.fd);
    this.fd = 0;
    this.file = null;
    if (this.movie) this.engine.exports.jw_close(this.movie);
    this.sound.configure(0, 0, 0);
    this.forget();
    this.ui.cleared();
    if (had) this.ui.emit('emptied');
  }

  // Opens a movie (a URL, a File or a Blob) and shows its first frame;
  // plays it when autoplay. Rejects with a PlayerError.
  async open(source, options = {}) {
    this.clear();
    const generation = this.generation;
    this.ui.emit('loadstart');
    const download = new Download(() => this.onData(download));
    this.download = download;
    download.want = options.autoplay || this.preload === 'auto' ? Infinity :
      OPEN_BYTES + this.lookahead;
    try {
      await download.begin(source);
      if (generation !== this.generation) throw aborted();
      this.name = download.name;
      // The first chunks; a player file with a movie appended is searched
      // once it has arrived whole.
      await this.until(() => {
        if (download.length >= SIGNATURE.length && !download.signed()) download.wantBytes(Infinity);
        return download.done || (download.signed() && download.length >= OPEN_BYTES);
      }, false);
      this.fd = this.engine.open(download);
      this.file = this.engine.file(this.fd);
      if (!this.openDecoder()) throw this.error;
      this.ui.emit('loadedmetadata');
      this.ui.emit('durationchange');
      this.last = null;
      const result = await this.landed(() => this.decodeNext(true), false);
      this.firstPos = this.file.pos;
      if (result !== MOVIE_OK) {
        this.finish(result);
        if (this.error) throw this.error;
        return;
      }
      this.opened = true;
      this.pass(this.next, 0, false);
      this.sound.hold(this.last.sample);
      this.ui.update();
      this.ui.emit('loadeddata');
      // The first picture goes up before the sound output is made.
      await new Promise((resolve) => {
        requestAnimationFrame(() => setTimeout(resolve, 0));
        setTimeout(resolve, 100);
      });
      if (generation !== this.generation) throw aborted();
      this.sound.prepare();
      this.ui.emit('canplay');
      if (options.start > 0 && this.period) await this.seek(this.frameAt(options.start));
      if (options.autoplay) this.play();
    } catch (e) {
      if (generation !== this.generation || e.kind === 'aborted') throw aborted();
      const error = e instanceof PlayerError ? e :
        new PlayerError('decode', 'the movie cannot be played (the browser stopped the player)');
      if (this.error !== error) this.failWith(error);
      throw error;
    }
  }

  // Resolves once ready() holds, waiting for the download (and asking it
  // for everything, or unless wantAll only for what ready() needs)
  // meanwhile; rejects when the download fails or a newer open began.
  async until(ready, wantAll = true) {
    const generation = this.generation;
    const download = this.download;
    for (;;) {
      if (generation !== this.generation || !download || download.aborted) throw aborted();
      if (ready()) return;
      if (download.failure) throw download.failure;
      if (wantAll) download.wantBytes(Infinity);
      else if (download.length >= download.want) download.wantBytes(download.length + 65536);
      await download.more();
    }
  }

  // Whether the decoder's next step finds its bytes: the whole file has
  // arrived, or the chunk it reads next (its length is in the chunk header
  // it read last) and this.lookahead bytes more; after a step that ran
  // out, more than had arrived then (by this.lookahead).
  canStep() {
    const file = this.file;
    if (!file) return true;
    const src = file.source;
    if (src.done) return true;
    if (this.needBytes) return src.length >= this.needBytes;
    const p = file.pos;
    let need = p + this.lookahead;
    if (p >= 4 && p <= src.length) need += (src.bytes[p - 4] | (src.bytes[p - 3] << 8)) + 4;
    return src.length >= need;
  }

  // Whether the last call of the decoder read past what has arrived (it
  // then failed, and goes back to a checkpoint when called again).
  ranOut() {
    const file = this.file;
    if (!file || !file.starved) {
      this.needBytes = 0;
      return false;
    }
    file.starved = false;
    this.needBytes = file.source.length + Math.max(1, this.lookahead);
    this.reruns++;
    return true;
  }

  // Runs a call of the decoder (which returns an engine result) once its
  // bytes seem to have arrived, and again, after waiting, when it ran out.
  async decoderCall(call) {
    for (;;) {
      await this.until(() => this.canStep());
      const saved = [this.decoderNext, this.decoderPending];
      const result = call();
      if (!this.ranOut()) return result;
      [this.decoderNext, this.decoderPending] = saved;
    }
  }

  // Decodes into this.next with decode, waiting while it says WAIT.
  async landed(decode, wantAll = true) {
    decode();
    while (this.next.result === WAIT) {
      await this.until(() => this.canStep(), wantAll);
      this.redecode();
    }
    return this.next.result;
  }

  // Opens the decoder on the file with the player's mode flags and track.
  // False (and the error shown) when it fails.
  openDecoder() {
    const e = this.engine.exports;
    this.error = null;
    this.errorDetail = null;
    this.info = NO_INFO;
    this.next = null;
    const result = e.jw_open(this.movie, this.fd, this.modeFlags, this.track, CHECKPOINT_BYTES);
    // The look over the movie stops where the bytes so far end.
    this.file.starved = false;
    this.decoderNext = 0;
    this.decoderPending = false;
    if (result !== MOVIE_OK) {
      this.sound.configure(0, 0, 0);
      this.fail(result);
      return false;
    }
    this.info = this.readInfo(this.movie);
    this.exact = this.download.done;
    this.sound.configure(this.info.rate, this.info.channels, this.info.sampleBits);
    return true;
  }

  readInfo(movie) {
    const f = this.engine.fields(movie);
    return {frames: f[F.FRAMES], period: f[F.PERIOD], width: f[F.MOVIE_WIDTH],
      height: f[F.MOVIE_HEIGHT], bits: f[F.MOVIE_BITS], tracks: f[F.TRACKS], rate: f[F.RATE],
      channels: f[F.CHANNELS], sampleBits: f[F.SAMPLE_BITS]};
  }

  // More of the file has arrived (or the download ended). Once it is all
  // there, a second decoder looks over it for the movie's frames.
  onData(download) {
    if (download !== this.download) return;
    if (download.failure && this.waiting) {
      this.failWith(download.failure);
      return;
    }
    if (download.done && !this.exact && this.info !== NO_INFO) {
      const e = this.engine.exports;
      const movie = e.jw_create();
      const fd = this.engine.open(download);
      if (movie && e.jw_open(movie, fd, this.modeFlags, this.track, 1 << 20) === MOVIE_OK) {
        const info = this.readInfo(movie);
        this.info = {...this.info, frames: info.frames, period: info.period, tracks: info.tracks};
        this.exact = true;
      }
      e.jw_destroy(movie);
      this.engine.close(fd);
      this.ui.emit('durationchange');
      this.ui.update();
    }
    this.ui.progress(download.done);
  }

  // Decodes the next frame into this.next, and takes the sound that came
  // with it. After a seek the sound kept starts again at the frame's own.
  // this.next is WAIT while its bytes have not arrived.
  decodeNext(seeking) {
    if (!this.canStep()) {
      this.next = {result: WAIT, index: this.decoderNext, seeking, broken: false};
      return;
    }
    const before = this.decoderNext;
    const result = this.nextFrame(true);
    if (this.ranOut()) {
      this.next = {result: WAIT, index: before, seeking: true, broken: true};
      return;
    }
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

  // Decodes the next frame again after a wait; a decoder that ran out
  // first goes back to it.
  redecode() {
    const n = this.next;
    if (!n || n.result !== WAIT || !this.canStep()) return;
    if (n.broken) {
      const result = this.seekDecoder(n.index);
      if (this.ranOut()) return;
      if (result !== MOVIE_OK) {
        this.next = {...n, result, broken: false};
        return;
      }
    }
    this.decodeNext(n.seeking);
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
    if (!last || f.result === WAIT) return 0;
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

  // The failure behind an engine result, in words.
  describe(code) {
    const e = this.engine.exports;
    const text = this.engine.string(e.jw_error(this.movie));
    const f = this.engine.fields(this.movie);
    const detail = {code: f[F.ERROR_CODE], offset: f[F.ERROR_OFFSET],
      opcode: f[F.ERROR_OPCODE], text};
    const src = this.file ? this.file.source : null;
    const at = detail.offset >= 0 ? ' at byte ' + groupDigits(detail.offset) : '';
    let message;
    if (code === MOVIE_IO_ERROR && this.file && this.file.hitEnd) {
      message = 'the file ends early (at byte ' + groupDigits(src.length) + ')';
    } else if (code === MOVIE_IO_ERROR) {
      message = 'the browser has no memory left for this movie';
    } else if (code === MOVIE_INVALID_FILE && src && !src.signed() && !this.opened) {
      message = 'this is not a JEX movie';
    } else if (code === MOVIE_INVALID_FILE) {
      message = 'the movie is damaged' + at + (text ? ': ' + text : '');
    } else {
      message = 'the movie cannot be played' + at + ': ' + (text || this.engine.text(code));
    }
    return new PlayerError(code === MOVIE_INVALID_FILE && !this.opened ? 'format' : 'decode',
        message, detail);
  }

  fail(code) {
    this.failWith(this.describe(code));
  }

  // Stops at a failure, which the element shows.
  failWith(error) {
    this.error = error;
    this.errorDetail = error.detail;
    this.paused = true;
    this.opened = false;
    this.waiting = false;
    this.sound.stop();
    this.stopTimer();
    if (this.download && !this.download.done) this.download.abort();
    this.ui.update();
    this.ui.emit('error');
  }

  stopTimer() {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  schedule(ms) {
    this.stopTimer();
    if (this.paused || !this.opened || this.waiting) return;
    this.timer = setTimeout(() => this.tick(), ms);
  }

  // Passes every frame that is due, then sleeps until the next one is.
  tick() {
    this.timer = null;
    if (this.paused || !this.opened || this.busy || this.waiting) return;
    const sliceEnd = performance.now() + SLICE_MS;
    while (performance.now() < sliceEnd) {
      const next = this.next;
      if (next.result === WAIT) {
        this.stall();
        return;
      }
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

  // Playing has run ahead of the download: the sound stops at the
  // position heard and the pictures wait until the next frame's bytes
  // have arrived.
  async stall() {
    this.waiting = true;
    this.stopTimer();
    this.sound.stop();
    if (!this.drawn) this.ui.draw();
    this.ui.update();
    this.ui.emit('waiting');
    try {
      await this.landed(() => this.redecode());
    } catch (e) {
      if (e.kind !== 'aborted') this.failWith(e);
      return;
    }
    this.waiting = false;
    if (this.paused) return;
    this.resume();
  }

  // Plays on from the frame shown: it counts as due now, and the sound
  // goes on where it stopped.
  resume() {
    if (this.last) this.last.dueAt = performance.now();
    if (this.sound.delivered) this.sound.play(this.sound.stoppedPos);
    this.ui.update();
    this.ui.emit('playing');
    this.schedule(0);
  }

  // The movie reached its end, or failed.
  finish(result) {
    if (result !== MOVIE_END) {
      this.fail(result);
      return;
    }
    if (this.loop && !this.paused) {
      this.exclusive(() => this.goTo(0)).catch(() => {});
      return;
    }
    this.sound.stop();
    if (!this.drawn) this.ui.draw();
    this.ended = true;
    this.paused = true;
    this.stopTimer();
    this.ui.update();
    this.ui.emit('pause');
    this.ui.emit('ended');
  }

  // Brings the decoder near frame index when it lies far ahead, in hops of
  // a few frames, with a break for the page after every SLICE_MS: a first
  // seek far ahead decodes all the way there (the decoder makes checkpoints
  // as it goes; a hop starts from one when one lies further on). The sound
  // of the frames passed is left to the seek that follows. Returns the
  // engine's result.
  async approach(index) {
    const generation = this.generation;
    let sliceEnd = performance.now() + SLICE_MS;
    while (this.decoderNext + SEEK_HOP < index) {
      const result = await this.decoderCall(() => {
        const r = this.seekDecoder(this.decoderNext + SEEK_HOP);
        return r === MOVIE_OK ? this.nextFrame(false) : r;
      });
      if (result !== MOVIE_OK) return result;
      if (performance.now() > sliceEnd) {
        await new Promise((resolve) => setTimeout(resolve, 0));
        if (generation !== this.generation) throw aborted();
        sliceEnd = performance.now() + SLICE_MS;
      }
    }
    return MOVIE_OK;
  }

  // Shows frame index (from 0), decoded from the nearest checkpoint, with
  // the sound from its sample. Returns the engine's result.
  async goTo(index) {
    this.sound.stop();
    // The sound read after a seek that restores a checkpoint starts at the
    // frame's own sample; after a seek ahead of the decoder it goes on from
    // where it was last read, which may lie past the frame's. So a seek
    // ahead first leaves another frame waiting, and the seek then restores.
    let result = await this.decoderCall(() => {
      if (!this.decoderPending && index >= this.decoderNext) {
        this.seekDecoder(index > this.decoderNext ? this.decoderNext : index + 1);
      }
      return this.seekDecoder(index);
    });
    if (result === MOVIE_OK) {
      this.last = null;
      result = await this.landed(() => this.decodeNext(true));
    }
    if (result === MOVIE_OK) {
      this.ended = false;
      this.opened = true;
      this.pass(this.next, 0, false);
      if (this.paused) this.sound.hold(this.last.sample);
      this.schedule(0);
    } else {
      this.finish(result);
    }
    return result;
  }

  play() {
    if (!this.opened && !this.ended) return;
    this.sound.prepare();
    this.sound.resume();
    if (this.download) this.download.wantBytes(Infinity);
    if (this.ended) {
      this.paused = false;
      this.ended = false;
      this.ui.emit('play');
      this.exclusive(() => this.goTo(0)).then(() => this.ui.emit('playing'), () => {});
      this.ui.update();
      return;
    }
    if (!this.paused) return;
    this.paused = false;
    this.ui.emit('play');
    if (this.waiting) {
      this.ui.update();
      this.ui.emit('waiting');
      return;
    }
    if (this.next && this.next.result === WAIT) {
      this.stall();
      return;
    }
    this.resume();
  }

  pause() {
    if (this.paused) return;
    this.paused = true;
    this.stopTimer();
    this.sound.stop();
    if (!this.drawn) this.ui.draw();
    this.ui.update();
    this.ui.emit('pause');
  }

  togglePlay() {
    if (this.paused) this.play();
    else this.pause();
  }

  // One frame forward, paused: always the next frame.
  step() {
    if (!this.opened || this.busy) return Promise.resolve();
    this.pause();
    return this.exclusive(async () => {
      const result = await this.landed(() => this.redecode());
      if (result !== MOVIE_OK) {
        this.finish(result);
        return;
      }
      this.pass(this.next, 0, false);
      this.sound.hold(this.last.sample);
      this.ui.update();
      this.ui.emit('timeupdate');
    });
  }

  // Runs work (a function returning a promise) after any seek under way;
  // the player goes on playing afterwards if it was. A newer open makes
  // the work give up quietly; a failed download stops the player.
  exclusive(work) {
    const generation = this.generation;
    const previous = this.busy;
    const run = async () => {
      if (previous) await previous;
      if (generation !== this.generation) throw aborted();
      await work();
    };
    const done = run().catch((e) => {
      if (generation !== this.generation || e.kind === 'aborted') return;
      if (e instanceof PlayerError) this.failWith(e);
      else throw e;
    }).finally(() => {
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
      // While the movie downloads its end is not known yet.
      const last = this.exact && this.frames > 0 ? this.frames : Infinity;
      const target = Math.max(1, Math.min(Math.floor(n) || 1, last));
      if (this.ended) this.paused = true;
      this.sound.stop();
      this.seeking = true;
      this.ui.emit('seeking');
      const result = await this.approach(target - 1);
      if (result === MOVIE_OK) await this.goTo(target - 1);
      else this.finish(result);
      this.seeking = false;
      this.ui.update();
      this.ui.emit('timeupdate');
      this.ui.emit('seeked');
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
    this.track = t;
    return this.reopen();
  }

  setModeFlags(flags) {
    this.modeFlags = flags;
    return this.reopen();
  }

  // Opens the decoder again (another track or mode), at the same frame.
  reopen() {
    return this.exclusive(async () => {
      if (!this.file || (!this.opened && !this.ended)) return;
      this.stopTimer();
      const at = Math.max(1, this.frame);
      if (this.ended) this.paused = true;
      if (!this.openDecoder()) return;
      this.sound.prepare();
      const result = await this.approach(at - 1);
      if (result === MOVIE_OK) await this.goTo(at - 1);
      else this.finish(result);
      this.ui.update();
    });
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

// ---- The element ----------------------------------------------------------------

const TEMPLATE = `
<div class="stage" part="stage">
  <canvas class="picture" part="picture" width="0" height="0"></canvas>
  <p class="status" part="status" role="status" aria-live="polite"></p>
  <p class="sound-hint" hidden>Click or press a key to hear the sound.</p>
  <pre class="overlay" hidden></pre>
  <div class="controls" part="controls" role="group" aria-label="Player controls">
    <input class="seek" type="range" min="1" max="1" value="1" step="1" aria-label="Position">
    <div class="bar">
      <button class="play" type="button" title="Play or pause (Space)">Play</button>
      <button class="step" type="button" title="One frame forward (.)">Step</button>
      <span class="time" aria-hidden="true">-:-- / -:--</span>
      <span class="spacer"></span>
      <slot name="controls"></slot>
      <button class="mute" type="button" title="Mute (m)">Mute</button>
      <input class="volume" type="range" min="0" max="1" step="any" value="1" aria-label="Volume">
      <button class="track" type="button" title="Next sound track (t)">Track 0</button>
      <button class="loop" type="button" aria-pressed="false" title="Loop (l)">Loop</button>
      <button class="info" type="button" aria-pressed="false" title="Information (i)">Info</button>
      <button class="fullscreen" type="button" title="Full screen (f)">Full screen</button>
    </div>
  </div>
</div>`;

const PRELOADS = ['none', 'metadata', 'auto'];

// A value for volume: a number from 0 to 1.
function checkVolume(v) {
  if (typeof v !== 'number') throw new TypeError('volume must be a number from 0 to 1');
  if (!(v >= 0 && v <= 1)) throw new RangeError('volume must lie from 0 to 1, not ' + v);
  return v;
}

// A whole number from lo to hi, given as a number or its text.
function checkWhole(name, v, lo, hi) {
  const n = typeof v === 'string' && /^\s*\d+\s*$/.test(v) ? Number(v) : v;
  if (typeof n !== 'number' || Number.isNaN(n)) {
    throw new TypeError(name + ' must be a whole number from ' + lo + ' to ' + hi);
  }
  if (!Number.isInteger(n) || n < lo || n > hi) {
    throw new RangeError(name + ' must be a whole number from ' + lo + ' to ' + hi + ', not ' + v);
  }
  return n;
}

// The control of the element's shadow tree an event came from.
function origin(event) {
  const path = event.composedPath();
  return path.length ? path[0] : event.target;
}

// Whether the control that has the focus uses the key itself: a button
// Space and Enter, a slider the arrows and paging keys, a text field all.
function controlTakes(target, key) {
  if (!target || !target.tagName) return false;
  const tag = target.tagName;
  if (tag === 'TEXTAREA' || tag === 'SELECT' || target.isContentEditable) return true;
  if (tag === 'BUTTON' || (tag === 'INPUT' && /^(button|submit|reset|checkbox|radio|file)$/.test(target.type))) {
    return key === ' ' || key === 'Enter';
  }
  if (tag === 'INPUT' && target.type === 'range') {
    return /^(Arrow(Left|Right|Up|Down)|Home|End|PageUp|PageDown)$/.test(key);
  }
  return tag === 'INPUT';
}

class JexPlayerElement extends HTMLElement {
  static get observedAttributes() {
    return ['src', 'controls', 'muted', 'loop', 'track', 'mode-flags', 'preload'];
  }

  constructor() {
    super();
    const root = this.attachShadow({mode: 'open'});
    const style = document.createElement('link');
    style.rel = 'stylesheet';
    style.href = new URL('jex-player.css', HERE).href;
    root.appendChild(style);
    const template = document.createElement('template');
    template.innerHTML = TEMPLATE;
    root.appendChild(template.content);
    const $ = (name) => root.querySelector('.' + name);
    this.parts = {};
    for (const name of ['stage', 'picture', 'status', 'sound-hint', 'overlay', 'controls', 'seek',
      'play', 'step', 'time', 'mute', 'volume', 'track', 'loop', 'info', 'fullscreen']) {
      this.parts[name] = $(name);
    }
    this.context = this.parts.picture.getContext('2d');
    this.player = new Player(this);
    this.infoShown = false;
    this.updated = 0;
    this.progressed = 0;
    this.lastTime = -1;
    this.pendingSource = null; // preload none: opened on play()
    this.opening = null;
    this.wantedFrame = 0; // the seek bar's latest position while dragging
    this.idleTimer = null;
    this.tapTimer = null;
    this.ready = this.player.start().catch((e) => {
      this.player.failWith(e instanceof PlayerError ? e :
        new PlayerError('decode', 'the player could not start in this browser'));
    });
    this.bind();
    this.update();
  }

  connectedCallback() {
    // Properties set before the element was defined go through the setters.
    for (const name of ['volume', 'muted', 'loop', 'src']) {
      if (Object.prototype.hasOwnProperty.call(this, name)) {
        const v = this[name];
        delete this[name];
        this[name] = v;
      }
    }
    this.observer = new ResizeObserver(() => this.layout());
    this.observer.observe(this.parts.stage);
    if (this.src && !this.opening && !this.player.download && !this.player.error) this.load();
  }

  disconnectedCallback() {
    if (this.observer) this.observer.disconnect();
    this.player.pause();
    this.player.sound.release();
  }

  attributeChangedCallback(name, old, value) {
    if (old === value) return;
    const p = this.player;
    switch (name) {
      case 'src':
        if (this.isConnected) this.load();
        break;
      case 'muted':
        p.sound.setMuted(value !== null);
        this.update();
        break;
      case 'loop':
        p.loop = value !== null;
        this.update();
        break;
      case 'track':
        if (value !== null && /^\d+$/.test(value) && Number(value) < 16) p.track = Number(value);
        break;
      case 'mode-flags':
        if (value !== null && /^\d+$/.test(value) && Number(value) < 8) p.modeFlags = Number(value);
        break;
      case 'preload':
        p.preload = PRELOADS.includes(value) ? value : 'metadata';
        break;
      default:
        this.update();
    }
  }

  // ---- Script interface -----------------------------------------------------------

  get src() {
    return this.getAttribute('src') || '';
  }

  set src(v) {
    this.setAttribute('src', String(v));
  }

  get autoplay() {
    return this.hasAttribute('autoplay');
  }

  set autoplay(v) {
    this.toggleAttribute('autoplay', !!v);
  }

  get controls() {
    return this.hasAttribute('controls');
  }

  set controls(v) {
    this.toggleAttribute('controls', !!v);
  }

  get preload() {
    return this.player.preload;
  }

  set preload(v) {
    this.setAttribute('preload', String(v));
  }

  // Opens the movie of src again.
  load() {
    const src = this.src;
    this.pendingSource = null;
    if (!src) {
      this.player.clear();
      return Promise.resolve();
    }
    if (this.player.preload === 'none' && !this.autoplay) {
      this.player.clear();
      this.pendingSource = src;
      return Promise.resolve();
    }
    return this.open(src, {autoplay: this.autoplay}).catch(() => {});
  }

  // Opens a movie: a URL, a File or a Blob. Rejects with the error (which
  // the element shows, and its error event tells) when it cannot play.
  open(source, options = {}) {
    if (typeof source !== 'string' && !(source instanceof Blob)) {
      return Promise.reject(new TypeError('a movie is opened from a URL, a File or a Blob'));
    }
    this.pendingSource = null;
    const start = Number(this.getAttribute('start'));
    const opening = this.ready.then(() => {
      if (this.player.error && !this.player.engine.exports) throw this.player.error;
      return this.player.open(source, {autoplay: !!options.autoplay,
        start: Number.isFinite(start) && start > 0 ? start : 0});
    });
    this.opening = opening;
    const settle = () => {
      if (this.opening === opening) this.opening = null;
    };
    opening.then(settle, settle);
    return opening;
  }

  play() {
    if (this.pendingSource) return this.open(this.pendingSource, {autoplay: true});
    const after = this.opening || this.ready;
    return after.catch(() => {}).then(() => {
      const p = this.player;
      if (p.error) throw p.error;
      p.play();
    });
  }

  pause() {
    this.player.pause();
    return Promise.resolve();
  }

  step() {
    return this.player.step();
  }

  seekFrame(n) {
    if (typeof n !== 'number' || Number.isNaN(n)) throw new TypeError('a frame is a number');
    if (n < 1) throw new RangeError('frames count from 1');
    return this.player.seek(n);
  }

  pixels() {
    return this.player.pixels();
  }

  get currentTime() {
    return this.player.time;
  }

  set currentTime(t) {
    if (typeof t !== 'number' || Number.isNaN(t)) throw new TypeError('a time is a number');
    if (t < 0) throw new RangeError('a time is not negative');
    const p = this.player;
    if (p.period) p.seek(p.frameAt(t));
  }

  get duration() {
    return this.player.duration;
  }

  get paused() {
    return this.player.paused;
  }

  get ended() {
    return this.player.ended;
  }

  get seeking() {
    return this.player.seeking;
  }

  get error() {
    return this.player.error;
  }

  get volume() {
    return this.player.sound.volume;
  }

  set volume(v) {
    this.player.sound.setVolume(checkVolume(v));
    this.update();
    this.emit('volumechange');
  }

  get muted() {
    return this.player.sound.muted;
  }

  set muted(v) {
    this.player.sound.setMuted(!!v);
    this.update();
    this.emit('volumechange');
  }

  get loop() {
    return this.player.loop;
  }

  set loop(v) {
    this.toggleAttribute('loop', !!v);
  }

  get track() {
    return this.player.track;
  }

  set track(v) {
    const t = checkWhole('track', v, 0, 15);
    const p = this.player;
    const tracks = p.info.tracks;
    if (p.info !== NO_INFO && !(tracks & (1 << t)) && (tracks || t !== 0)) {
      throw new RangeError('the movie has no sound track ' + t);
    }
    this.player.setTrack(t);
    this.update();
  }

  get modeFlags() {
    return this.player.modeFlags;
  }

  set modeFlags(v) {
    this.player.setModeFlags(checkWhole('mode flags', v, 0, 7));
  }

  get readyState() {
    const p = this.player;
    if (p.info === NO_INFO) return 0;
    if (!p.picture) return 1;
    if (p.waiting || (p.next && p.next.result === WAIT)) return 2;
    return p.download && p.download.done ? 4 : 3;
  }

  // The part of the movie whose bytes have arrived, as a media element's
  // time ranges (the bytes are taken as spread evenly over the frames).
  get buffered() {
    const p = this.player;
    const d = p.duration;
    const end = Number.isFinite(d) ? d * p.loaded : 0;
    const ranges = end > 0 ? [[0, end]] : [];
    const check = (i) => {
      if (!(i >= 0 && i < ranges.length)) throw new RangeError('no time range ' + i);
      return ranges[i];
    };
    return {length: ranges.length, start: (i) => check(i)[0], end: (i) => check(i)[1]};
  }

  get currentFrame() {
    return this.player.frame;
  }

  get frames() {
    return this.player.frames;
  }

  get videoWidth() {
    return this.player.width;
  }

  get videoHeight() {
    return this.player.height;
  }

  // ---- What the player tells the element -----------------------------------------

  emit(type) {
    if (type === 'play' || type === 'playing') this.mediaSession();
    if (type === 'seeked' || type === 'ended' || type === 'pause') this.lastTime = this.player.time;
    this.dispatchEvent(new Event(type));
  }

  soundStarted() {
    this.parts['sound-hint'].hidden = true;
  }

  cleared() {
    const c = this.parts.picture;
    c.width = 0;
    c.height = 0;
    this.update();
  }

  progress(done) {
    const now = performance.now();
    this.parts.seek.style.setProperty('--loaded', (this.player.loaded * 100).toFixed(2) + '%');
    if (done || now - this.progressed >= PROGRESS_MS) {
      this.progressed = now;
      this.emit('progress');
      this.update();
    }
  }

  draw() {
    const picture = this.player.rgba();
    if (!picture) return;
    this.player.drawn = true;
    const c = this.parts.picture;
    if (c.width !== picture.width || c.height !== picture.height) {
      c.width = picture.width;
      c.height = picture.height;
      this.layout();
    }
    this.context.putImageData(new ImageData(picture.data, picture.width, picture.height), 0, 0);
    const now = performance.now();
    if (this.player.paused || now - this.updated >= CONTROLS_MS) {
      this.update();
      const t = this.player.time;
      if (t !== this.lastTime) {
        this.lastTime = t;
        this.emit('timeupdate');
      }
    }
  }

  // The picture keeps its shape (half-height movies are shown at twice
  // their rows) and is scaled by a whole number when one fits, else to
  // fill the space.
  layout() {
    const c = this.parts.picture;
    const picture = this.player.picture;
    const w = c.width;
    const h = c.height;
    if (!w || !h || !picture) return;
    const shownH = picture.displayHeight === 2 * h ? 2 * h : h;
    const stage = this.parts.stage;
    const fit = Math.min(stage.clientWidth / w, stage.clientHeight / shownH);
    const scale = fit >= 1 ? Math.floor(fit) : fit;
    c.style.width = Math.max(1, Math.floor(w * scale)) + 'px';
    c.style.height = Math.max(1, Math.floor(shownH * scale)) + 'px';
  }

  update() {
    this.updated = performance.now();
    const p = this.player;
    const $ = this.parts;
    const playing = !p.paused;
    $.play.textContent = playing ? 'Pause' : 'Play';
    $.mute.textContent = p.sound.muted ? 'Unmute' : 'Mute';
    $.track.textContent = 'Track ' + p.track;
    $.loop.setAttribute('aria-pressed', String(p.loop));
    $.info.setAttribute('aria-pressed', String(this.infoShown));
    $.controls.hidden = !this.controls;
    const frames = Math.max(1, p.frames);
    $.seek.max = String(frames);
    if (!this.dragging) $.seek.value = String(Math.max(1, p.frame));
    const duration = p.duration;
    const now = p.time;
    $.seek.setAttribute('aria-valuetext', Number.isFinite(duration) ?
      clockText(now) + ' of ' + clockText(duration) : 'frame ' + p.frame + ' of ' + p.frames);
    $.time.textContent = clockText(now) + ' / ' + clockText(duration);
    $.volume.value = String(p.sound.volume);
    const status = $.status;
    let text = '';
    if (p.error) text = p.error.message.charAt(0).toUpperCase() + p.error.message.slice(1) + '.';
    else if (p.download && !p.opened && !p.ended) text = 'Loading\u2026';
    else if (p.waiting) text = 'Waiting for the download\u2026';
    status.textContent = text;
    status.className = 'status' + (p.error ? ' error' : text ? ' busy' : '');
    $.stage.classList.toggle('playing', playing);
    const sound = p.sound;
    $['sound-hint'].hidden = !playing || !sound.rate || !sound.ctx || sound.running();
    const info = $.overlay;
    info.hidden = !this.infoShown;
    if (this.infoShown) info.textContent = this.infoText();
    // Controls hide a while after playing starts, and show when it stops.
    if (!playing || (!this.idleTimer && !$.stage.classList.contains('idle'))) this.showControls();
  }

  infoText() {
    const p = this.player;
    const sound = p.sound;
    const seconds = (frames) => (frames * p.period / 1e6).toFixed(2) + ' s';
    const lines = [
      'frame ' + p.frame + ' of ' + p.frames + (p.exact ? '' : ' (so far)'),
      'time ' + seconds(p.frame) + ' of ' + seconds(p.frames),
      'frames passed late without drawing ' + p.dropped,
      'steps decoded again after running out of bytes ' + p.reruns,
      'picture ' + this.parts.picture.width + ' x ' + this.parts.picture.height +
          (p.picture && p.picture.bits === 16 ? ', 16-bit' : ', 8-bit') +
          (p.modeFlags ? ', mode flags ' + p.modeFlags : ''),
      'sound track ' + p.track + (sound.rate && sound.ctx ? ', ' + sound.rate + ' Hz, latency ' +
          Math.round(sound.latency() * 1000) + ' ms' : ', none'),
      'sound ' + (p.sync.frames ? (p.sync.lead >= 0 ? 'leads by ' : 'lags by ') +
          Math.abs(p.sync.lead).toFixed(1) + ' ms' : 'not measured'),
    ];
    if (p.download) {
      lines.push('downloaded ' + groupDigits(p.download.length) + ' bytes' +
          (p.download.total >= 0 ? ' of ' + groupDigits(p.download.total) : ''));
    }
    const d = p.errorDetail;
    if (d) {
      lines.push('error ' + d.code + (d.offset >= 0 ? ' at byte ' + d.offset : '') +
          (d.opcode >= 0 ? ', record ' + d.opcode : '') + ': ' + d.text);
    }
    return lines.join('\n');
  }

  // ---- Controls and keys ------------------------------------------------------------

  bind() {
    const p = this.player;
    const $ = this.parts;
    $.play.addEventListener('click', () => this.togglePlay());
    $.step.addEventListener('click', () => p.step());
    $.seek.addEventListener('pointerdown', () => {
      this.dragging = true;
    });
    const release = () => {
      this.dragging = false;
    };
    $.seek.addEventListener('pointerup', release);
    $.seek.addEventListener('pointercancel', release);
    $.seek.addEventListener('change', release);
    // The picture follows the seek bar as it moves.
    $.seek.addEventListener('input', () => this.seekTo(Number($.seek.value)));
    $.volume.addEventListener('input', () => {
      this.volume = Number($.volume.value);
    });
    $.mute.addEventListener('click', () => {
      this.muted = !this.muted;
    });
    $.track.addEventListener('click', () => p.nextTrack());
    $.loop.addEventListener('click', () => {
      this.loop = !this.loop;
    });
    $.info.addEventListener('click', () => this.toggleInfo());
    $.fullscreen.addEventListener('click', () => this.toggleFullscreen());
    // Browsers allow sound only after a gesture: the first one starts it.
    this.addEventListener('pointerdown', () => p.sound.resume());
    this.addEventListener('keydown', (event) => {
      p.sound.resume();
      this.key(event);
    });
    // Controls show on hover, tap or focus, and hide while playing.
    $.stage.addEventListener('pointermove', () => this.showControls());
    $.stage.addEventListener('focusin', () => this.showControls());
    $.stage.addEventListener('pointerup', (event) => this.tap(event));
    $.stage.addEventListener('dblclick', (event) => {
      if (!event.composedPath().includes($.controls)) event.preventDefault();
    });
  }

  togglePlay() {
    if (this.player.paused) this.play().catch(() => {});
    else this.pause();
  }

  // The seek bar's position: one seek at a time, to the latest position.
  seekTo(frame) {
    this.wantedFrame = frame;
    if (this.seekingTo) return;
    this.seekingTo = true;
    const go = () => {
      const n = this.wantedFrame;
      this.player.seek(n).then(() => {
        if (this.wantedFrame !== n) go();
        else this.seekingTo = false;
      });
    };
    go();
  }

  // A tap on the picture shows the controls, or pauses and plays when they
  // are shown; a double tap toggles full screen.
  tap(event) {
    if (event.composedPath().includes(this.parts.controls) || event.button > 0) return;
    if (this.tapTimer) {
      clearTimeout(this.tapTimer);
      this.tapTimer = null;
      this.toggleFullscreen();
      return;
    }
    const shown = !this.parts.stage.classList.contains('idle');
    this.tapTimer = setTimeout(() => {
      this.tapTimer = null;
      if (shown || event.pointerType === 'mouse') this.togglePlay();
      this.showControls();
    }, DOUBLE_TAP_MS);
  }

  showControls() {
    const stage = this.parts.stage;
    stage.classList.remove('idle');
    if (this.idleTimer) clearTimeout(this.idleTimer);
    this.idleTimer = null;
    if (this.player.paused) return;
    this.idleTimer = setTimeout(() => {
      this.idleTimer = null;
      if (!this.player.paused) stage.classList.add('idle');
    }, CONTROLS_IDLE_MS);
  }

  // The player's keys, unless the control that has the focus uses the key.
  key(event) {
    if (event.defaultPrevented || event.ctrlKey || event.altKey || event.metaKey) return;
    if (controlTakes(origin(event), event.key)) return;
    const p = this.player;
    const actions = {
      ' ': () => this.togglePlay(),
      'p': () => this.togglePlay(),
      '.': () => p.step(),
      ',': () => p.seek(p.frame - 1),
      'ArrowLeft': () => p.seekSeconds(-5),
      'ArrowRight': () => p.seekSeconds(5),
      'ArrowDown': () => p.seekSeconds(-60),
      'ArrowUp': () => p.seekSeconds(60),
      'Home': () => p.seek(1),
      '9': () => this.stepVolume(-0.1),
      '0': () => this.stepVolume(0.1),
      'm': () => {
        this.muted = !this.muted;
      },
      't': () => p.nextTrack(),
      'l': () => {
        this.loop = !this.loop;
      },
      'i': () => this.toggleInfo(),
      'f': () => this.toggleFullscreen(),
    };
    const action = actions[event.key];
    if (!action) return;
    event.preventDefault();
    this.showControls();
    action();
  }

  stepVolume(delta) {
    this.volume = Math.min(1, Math.max(0, Math.round((this.volume + delta) * 100) / 100));
  }

  toggleInfo() {
    this.infoShown = !this.infoShown;
    this.update();
  }

  toggleFullscreen() {
    if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
    else if (this.requestFullscreen) this.requestFullscreen().catch(() => {});
  }

  // The media keys and the system's player controls serve the element that
  // plays last.
  mediaSession() {
    if (!('mediaSession' in navigator)) return;
    const session = navigator.mediaSession;
    try {
      if (typeof MediaMetadata !== 'undefined') {
        session.metadata = new MediaMetadata({title: this.player.name || 'JEX movie'});
      }
      const p = this.player;
      session.setActionHandler('play', () => this.play().catch(() => {}));
      session.setActionHandler('pause', () => this.pause());
      session.setActionHandler('seekbackward', () => p.seekSeconds(-5));
      session.setActionHandler('seekforward', () => p.seekSeconds(5));
      session.setActionHandler('seekto', (d) => {
        if (Number.isFinite(d.seekTime)) this.currentTime = Math.max(0, d.seekTime);
      });
    } catch (e) {
      // A browser without one of the actions plays on without it.
    }
  }
}

if (!customElements.get('jex-player')) customElements.define('jex-player', JexPlayerElement);

export {JexPlayerElement, PlayerError, clockText};
