// The page's host for the JEX engine (jex.wasm): the few system-interface
// calls the engine makes, the canvas, the sound (an AudioWorklet that plays
// the engine's ring), the controls and the script interface
// window.jexPlayer.
//
// The engine never waits on this page: its clock's wait moves its own time
// on instead of sleeping, and a StepMovie call is made only when the
// engine's jw_due_us says that the frame's time has come and the sound has
// reached the frame's part. Between calls the page sleeps in a timer.
//
// Script interface (shaped like a media element's):
//   open(url or File or Blob) -> Promise   opens and starts playing
//   play(), pause(), step() (one frame forward, paused), seek(frame) -> Promise
//   frame      the number of the frame shown, counting from 1 (0: none yet)
//   frames     the number of frames in the movie
//   paused, ended, loop, volume (0..1), muted, track, modeFlags
//   error      the engine's result text after a failure, else null
//   pixels()   RGBA of the frame shown, at the movie's size (width x height)
//   width, height
//   sync       {lead, worst, frames, within}: how far the sound heard led
//              the frame shown (ms, negative: lagged); over the frames
//              played after the first second of sound: the largest size of
//              that, the frames measured and those within one frame period
//   soundTap(on), takeSoundTap() -> Promise<Uint8Array>  for tests: the ring
//              bytes the worklet rendered while the tap was on
'use strict';

const MOVIE_OK = 0;
const MOVIE_END = -1;
const MOVIE_INVALID_FILE = -8;
const MOVIE_FD = 3;
const NO_LEAD = -2147483648;
const WASI_EBADF = 8;
const WASI_EINVAL = 28;
const WASI_ENOSYS = 52;
// Longest run of decoding in one task while seeking, in milliseconds.
const SEEK_SLICE_MS = 30;
// Longest wait for the sound output to start rendering, and the silence
// of the worklet after which the sound is taken to go on by the clock.
const HOLD_MS = 4000;
const STALL_MS = 3000;
// Sample frames the worklet renders between two reports of its position.
const REPORT_FRAMES = 4 * 128;
// Shortest time between two updates of the controls while playing.
const CONTROLS_MS = 250;

// ---- Sound ------------------------------------------------------------------

class SoundOut {
  constructor() {
    this.ctx = null;
    this.node = null;
    this.gain = null;
    this.ready = null;
    this.rate = 0;
    this.channels = 2;
    this.bits = 16;
    this.blockAlign = 4;
    this.ring = null; // mirror of the engine's ring
    this.playing = false;
    this.startPos = 0;
    this.startTime = 0;
    this.stoppedPos = 0;
    this.seq = 0;
    this.report = null;
    this.reportTime = 0;
    this.volume = 1;
    this.muted = false;
    this.onRunning = null; // called when the context starts running
    this.tapWaiters = [];
    this.tapOn = false;
    this.dirtyFrom = Infinity;
    this.dirtyTo = 0;
    this.flushQueued = false;
    this.createdAt = 0;
    this.latencyFrames = 0;
    this.live = false;
    this.clockBased = false;
  }

  // The engine made a sound buffer. Returns 0 on success.
  create(rate, channels, bits, bytes) {
    this.flush();
    this.ring = new Uint8Array(bytes);
    this.rate = rate;
    this.channels = channels;
    this.bits = bits;
    this.blockAlign = channels * (bits / 8);
    this.playing = false;
    this.stoppedPos = 0;
    if (typeof AudioContext === 'undefined') return 0;
    try {
      if (!this.ctx || this.ctx.sampleRate !== rate) this.makeContext(rate);
    } catch (e) {
      this.ctx = null;
      this.node = null;
      return 0; // the movie plays on, paced by the clock
    }
    this.post({type: 'create', bytes, channels, bits, data: null});
    return 0;
  }

  makeContext(rate) {
    if (this.ctx) this.ctx.close();
    this.node = null;
    const ctx = new AudioContext({sampleRate: rate});
    this.ctx = ctx;
    this.gain = ctx.createGain();
    this.gain.connect(ctx.destination);
    this.applyVolume();
    this.createdAt = performance.now();
    this.live = false;
    ctx.onstatechange = () => {
      if (ctx === this.ctx) this.checkLive();
    };
    this.ready = ctx.audioWorklet.addModule('jexworklet.js').then(() => {
      if (ctx !== this.ctx) return;
      const node = new AudioWorkletNode(ctx, 'jex-ring-player', {
        numberOfInputs: 0,
        numberOfOutputs: 1,
        outputChannelCount: [2],
      });
      node.port.onmessage = (event) => this.onMessage(event.data);
      node.connect(this.gain);
      this.node = node;
      if (this.ring) {
        node.port.postMessage({type: 'create', bytes: this.ring.length, channels: this.channels,
          bits: this.bits, data: this.ring.slice()});
      }
      if (this.tapOn) node.port.postMessage({type: 'tap', on: true});
      this.checkLive();
    }).catch(() => {
      this.node = null;
    });
  }

  // Called when the worklet or the context's state changes. When the sound
  // comes to life while the engine thinks it plays: if the cursor was held
  // at the start (the output was expected), the worklet starts there and
  // nothing is lost; if the ring was taken to play on the clock, the engine
  // starts the sound again at the current picture's part.
  checkLive() {
    const live = this.running();
    if (live && !this.live) {
      this.live = true;
      if (this.playing && !this.clockBased) {
        this.seq++;
        this.startTime = performance.now();
        this.report = null;
        this.post({type: 'play', pos: this.startPos, seq: this.seq});
      } else if (this.playing && this.onRunning) {
        this.onRunning();
      }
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
    this.flush();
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

  // The engine's writes go into the mirror at once and to the worklet
  // together, once per task (a movie may send thousands of tiny audio
  // frames at a time), and always before any other command.
  write(offset, bytes) {
    if (!this.ring || offset + bytes.length > this.ring.length) return;
    this.ring.set(bytes, offset);
    this.dirtyFrom = Math.min(this.dirtyFrom, offset);
    this.dirtyTo = Math.max(this.dirtyTo, offset + bytes.length);
    if (!this.flushQueued) {
      this.flushQueued = true;
      queueMicrotask(() => this.flush());
    }
  }

  flush() {
    this.flushQueued = false;
    if (this.dirtyTo <= this.dirtyFrom) return;
    const from = this.dirtyFrom;
    const to = this.dirtyTo;
    this.dirtyFrom = Infinity;
    this.dirtyTo = 0;
    if (!this.node || !this.ring || to > this.ring.length) return;
    const data = this.ring.slice(from, to);
    this.node.port.postMessage({type: 'write', offset: from, data}, [data.buffer]);
  }

  running() {
    return this.ctx !== null && this.node !== null && this.ctx.state === 'running';
  }

  play(pos) {
    this.seq++;
    this.playing = true;
    this.clockBased = false;
    this.startPos = pos;
    this.startTime = performance.now();
    this.report = null;
    this.post({type: 'play', pos, seq: this.seq});
  }

  stop() {
    const at = this.position();
    this.seq++;
    this.playing = false;
    this.stoppedPos = at;
    this.post({type: 'stop', seq: this.seq});
    return at;
  }

  release() {
    this.playing = false;
    this.ring = null;
    this.post({type: 'release'});
  }

  // Seconds between what the worklet renders and what is heard.
  latency() {
    if (!this.ctx) return 0;
    return (this.ctx.outputLatency || 0) + (this.ctx.baseLatency || 0);
  }

  // The position being heard: what the worklet has rendered since the
  // start, less the output latency. While the output is coming up (for at
  // most HOLD_MS) the cursor holds at the start, and the pictures wait for
  // the sound. Without sound output (no gesture yet, or none at all) the
  // ring is taken to play on the clock, and so it is while the worklet's
  // reports stop coming.
  position() {
    if (!this.playing || !this.ring) return this.stoppedPos;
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
    if (frames < 0) frames = 0;
    return (this.startPos + frames * this.blockAlign) % this.ring.length;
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

class Engine {
  constructor(sound) {
    this.sound = sound;
    this.movie = new Uint8Array(0);
    this.pos = 0; // read position of descriptor 3
    this.exports = null;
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

  imports() {
    const view = () => new DataView(this.memory());
    const wasi = {
      fd_read: (fd, iovs, count, nread) => {
        if (fd !== MOVIE_FD) return WASI_EBADF;
        const dv = view();
        const bytes = new Uint8Array(this.memory());
        let total = 0;
        for (let i = 0; i < count; i++) {
          const ptr = dv.getUint32(iovs + 8 * i, true);
          const len = dv.getUint32(iovs + 8 * i + 4, true);
          const n = Math.max(0, Math.min(len, this.movie.length - this.pos));
          bytes.set(this.movie.subarray(this.pos, this.pos + n), ptr);
          this.pos += n;
          total += n;
          if (n < len) break;
        }
        dv.setUint32(nread, total, true);
        return 0;
      },
      fd_seek: (fd, offset, whence, newOffset) => {
        if (fd !== MOVIE_FD) return WASI_EBADF;
        const base = whence === 0 ? 0 : whence === 1 ? this.pos : this.movie.length;
        const at = base + Number(offset);
        if (!Number.isSafeInteger(at) || at < 0) return WASI_EINVAL;
        this.pos = at;
        view().setBigUint64(newOffset, BigInt(at), true);
        return 0;
      },
      clock_time_get: (id, precision, time) => {
        view().setBigUint64(time, BigInt(Math.round(performance.now() * 1e6)), true);
        return 0;
      },
      poll_oneoff: () => WASI_ENOSYS,
    };
    const sound = this.sound;
    const jex = {
      now_us: () => Math.floor(performance.now() * 1000) % 4294967296,
      sound_create: (rate, channels, bits, bytes) => sound.create(rate, channels, bits, bytes),
      sound_write: (offset, ptr, bytes) =>
        sound.write(offset, new Uint8Array(this.memory(), ptr, bytes)),
      sound_play: (pos) => sound.play(pos),
      sound_stop: () => sound.stop(),
      sound_position: () => sound.position(),
      sound_release: () => sound.release(),
    };
    return {wasi_snapshot_preview1: wasi, jex};
  }

  text(code) {
    const ptr = this.exports.jw_error_text(code);
    const bytes = new Uint8Array(this.memory(), ptr);
    let end = 0;
    while (end < 200 && bytes[end] !== 0) end++;
    return new TextDecoder().decode(bytes.subarray(0, end));
  }

  // The RGBA picture last presented, as a view into the engine's memory.
  rgba() {
    const e = this.exports;
    const w = e.jw_rgba_width();
    const h = e.jw_rgba_rows();
    const ptr = e.jw_rgba();
    if (!ptr || !w || !h) return null;
    return {width: w, height: h, data: new Uint8ClampedArray(this.memory(), ptr, w * h * 4)};
  }

  scan() {
    const e = this.exports;
    const out = e.jw_malloc(12);
    e.jw_scan(out, out + 4, out + 8);
    const dv = new DataView(this.memory());
    const result = {
      frames: dv.getUint32(out, true),
      period: dv.getUint32(out + 4, true),
      tracks: dv.getUint32(out + 8, true),
    };
    e.jw_free(out);
    return result;
  }
}

// ---- Player ---------------------------------------------------------------------

class Player {
  constructor(ui) {
    this.ui = ui;
    this.sound = new SoundOut();
    this.engine = new Engine(this.sound);
    this.sound.onRunning = () => {
      if (this.engine.exports) this.engine.exports.jw_sound_restart();
      this.ui.soundStarted();
    };
    this.timer = null;
    this.opened = false;
    this.paused = true;
    this.ended = false;
    this.error = null;
    this.frame = 0;
    this.frames = 0;
    this.period = 0;
    this.tracks = 0;
    this.track = 0;
    this.modeFlags = 0;
    this.loop = false;
    this.rebase = false;
    this.busy = null; // a seek under way
    // Sound against pictures while playing: the last frame's lead of the
    // sound in ms (negative: the sound lags), the largest size of it after
    // the first second, and the frames that went into it.
    this.sync = {lead: 0, worst: 0, frames: 0, within: 0, seen: 0};
    this.name = '';
  }

  async start() {
    await this.engine.load('jex.wasm');
  }

  get width() {
    const p = this.engine.rgba();
    return p ? p.width : 0;
  }

  get height() {
    const p = this.engine.rgba();
    return p ? p.height : 0;
  }

  async open(source) {
    this.stopTimer();
    let bytes;
    if (typeof source === 'string') {
      const url = new URL(source, document.baseURI);
      if (url.origin !== location.origin) throw new Error('only movies on this site can be opened');
      const response = await fetch(url.href);
      if (!response.ok) throw new Error('cannot load ' + url.pathname + ': ' + response.status);
      bytes = new Uint8Array(await response.arrayBuffer());
      this.name = decodeURIComponent(url.pathname.split('/').pop());
    } else {
      bytes = new Uint8Array(await source.arrayBuffer());
      this.name = source.name || 'movie';
    }
    if (this.busy) await this.busy;
    this.stopTimer();
    const e = this.engine.exports;
    this.engine.movie = bytes;
    this.engine.pos = 0;
    this.opened = false;
    this.ended = false;
    this.error = null;
    this.frame = 0;
    this.frames = 0;
    this.sync = {lead: 0, worst: 0, frames: 0, within: 0, seen: 0};
    this.track = this.track & 31;
    e.jw_set_silent(0);
    const result = e.jw_open(this.modeFlags, this.track);
    if (result !== MOVIE_OK) {
      this.fail(result);
      return;
    }
    const scan = this.engine.scan();
    this.frames = scan.frames;
    this.period = scan.period;
    this.tracks = scan.tracks;
    this.opened = true;
    this.paused = false;
    this.ui.opened();
    this.schedule(0);
  }

  fail(code) {
    this.error = this.engine.text(code);
    this.paused = true;
    this.opened = false;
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

  // Steps when the frame is due; otherwise sleeps until it is.
  tick() {
    this.timer = null;
    if (this.paused || !this.opened || this.busy) return;
    const e = this.engine.exports;
    if (!this.rebase) {
      const due = e.jw_due_us();
      if (due > 0) {
        this.schedule(Math.max(1, due / 1000));
        return;
      }
    }
    const rebase = this.rebase;
    this.rebase = false;
    this.stepOnce(true, rebase);
    this.schedule(0);
  }

  // One StepMovie call and what follows from its result.
  stepOnce(present, rebase) {
    const e = this.engine.exports;
    const result = e.jw_step(present ? 1 : 0, rebase ? 1 : 0);
    if (result === MOVIE_OK) {
      if (e.jw_frame_shown()) {
        this.frame = e.jw_frames_played();
        const lead = e.jw_sound_lead_us();
        if (lead !== NO_LEAD && !rebase) {
          this.sync.lead = lead / 1000;
          // The first second of sound, while the output settles, is not
          // counted in the worst case.
          const settling = this.period ? Math.round(1e6 / this.period) : 15;
          if (++this.sync.seen > settling) {
            this.sync.worst = Math.max(this.sync.worst, Math.abs(this.sync.lead));
            this.sync.frames++;
            if (Math.abs(lead) <= this.period) this.sync.within++;
          }
        }
        if (present) this.ui.draw();
      }
      return result;
    }
    if (result === MOVIE_END) {
      if (this.loop && !this.paused) {
        const again = e.jw_rewind(1);
        if (again !== MOVIE_OK) this.fail(again);
        return again;
      }
      e.jw_stop();
      this.ended = true;
      this.paused = true;
      this.stopTimer();
      this.ui.update();
      return result;
    }
    this.fail(result);
    return result;
  }

  play() {
    if (!this.opened && !this.ended) return;
    this.sound.resume();
    const e = this.engine.exports;
    if (this.ended) {
      const result = e.jw_rewind(0);
      if (result !== MOVIE_OK) {
        this.fail(result);
        return;
      }
      this.ended = false;
      this.opened = true;
      this.frame = 0;
    }
    if (!this.paused) return;
    this.paused = false;
    e.jw_set_silent(0);
    this.rebase = true;
    this.ui.update();
    this.schedule(0);
  }

  pause() {
    if (this.paused) return;
    this.paused = true;
    this.stopTimer();
    const e = this.engine.exports;
    e.jw_hold();
    e.jw_set_silent(1);
    this.ui.update();
  }

  togglePlay() {
    if (this.paused) this.play();
    else this.pause();
  }

  // One frame forward, paused.
  step() {
    if (!this.opened || this.busy) return;
    this.pause();
    this.stepOnce(true, true);
    this.ui.update();
  }

  // Goes to frame n (from 1): from the current frame when n lies ahead,
  // else from the start, decoding forward without sound or pictures.
  seek(n) {
    const run = async () => {
      if (this.busy) await this.busy;
      if (!this.engine.exports || (!this.opened && !this.ended)) return;
      const e = this.engine.exports;
      const wasPaused = this.paused;
      this.stopTimer();
      e.jw_set_silent(1);
      const last = this.frames > 0 ? this.frames : Infinity;
      const target = Math.max(1, Math.min(Math.floor(n) || 1, last));
      if (this.ended || target <= this.frame) {
        const result = e.jw_rewind(0);
        if (result !== MOVIE_OK) {
          this.fail(result);
          return;
        }
        this.ended = false;
        this.opened = true;
        this.frame = 0;
      }
      let result = MOVIE_OK;
      while (e.jw_frames_played() < target && result === MOVIE_OK) {
        const sliceEnd = performance.now() + SEEK_SLICE_MS;
        while (e.jw_frames_played() < target && performance.now() < sliceEnd) {
          result = e.jw_step(0, 1);
          if (result !== MOVIE_OK) break;
          if (e.jw_frame_shown()) this.frame = e.jw_frames_played();
        }
        if (result === MOVIE_OK && e.jw_frames_played() < target) {
          await new Promise((resolve) => setTimeout(resolve, 0));
        }
      }
      if (e.jw_present()) this.ui.draw();
      if (result === MOVIE_END) {
        e.jw_stop();
        this.ended = true;
        this.paused = true;
      } else if (result !== MOVIE_OK) {
        this.fail(result);
        return;
      }
      if (!wasPaused && !this.ended) {
        e.jw_set_silent(0);
        this.rebase = true;
        this.paused = false;
      } else {
        this.paused = true;
      }
      this.ui.update();
    };
    const done = run().finally(() => {
      if (this.busy === done) this.busy = null;
      this.schedule(0);
    });
    this.busy = done;
    return done;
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
      if (this.tracks & (1 << c)) {
        t = c;
        break;
      }
    }
    return this.setTrack(t);
  }

  setTrack(t) {
    this.track = t & 31;
    this.engine.exports.jw_set_track(this.track);
    const at = Math.max(1, this.frame);
    this.frame = Infinity; // makes the seek start again from the top
    return this.seek(at);
  }

  setModeFlags(flags) {
    this.modeFlags = flags >>> 0;
    if (this.engine.movie.length > 0) {
      return this.open(new File([this.engine.movie], this.name));
    }
    return Promise.resolve();
  }

  pixels() {
    const p = this.engine.rgba();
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
    if (!w || !h) return;
    const flags = this.player.modeFlags & 3;
    const shownH = flags === 1 || flags === 2 ? 2 * h : h;
    const sw = stage.clientWidth;
    const sh = stage.clientHeight;
    const scale = Math.min(sw / w, sh / shownH);
    this.canvas.style.width = Math.floor(w * scale) + 'px';
    this.canvas.style.height = Math.floor(shownH * scale) + 'px';
  }

  draw() {
    const picture = this.player.engine.rgba();
    if (!picture) return;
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
    const sound = p.sound;
    this.$('sound-hint').hidden = !sound.ctx || sound.running();
    const info = this.$('overlay');
    info.hidden = !this.infoShown;
    if (this.infoShown) {
      const e = p.engine.exports;
      const seconds = (frames) => (frames * p.period / 1e6).toFixed(2) + ' s';
      const lines = [
        'frame ' + p.frame + ' of ' + p.frames,
        'time ' + seconds(p.frame) + ' of ' + seconds(p.frames),
        'frames dropped ' + (e ? e.jw_frames_dropped() : 0),
        'picture ' + this.canvas.width + ' x ' + this.canvas.height +
            (e && e.jw_high_colour() ? ', 16-bit' : ', 8-bit') +
            (p.modeFlags ? ', mode flags ' + p.modeFlags : ''),
        'sound track ' + p.track + (sound.ctx ? ', ' + sound.rate + ' Hz, latency ' +
            Math.round(sound.latency() * 1000) + ' ms' : ', none'),
        'sound ' + (p.sync.frames ? (p.sync.lead >= 0 ? 'leads by ' : 'lags by ') +
            Math.abs(p.sync.lead).toFixed(1) + ' ms' : 'not measured'),
      ];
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
