// The standalone page: one <jex-player> with the Open button, dropping,
// a playlist (several movies play in turn), the mode flags box, the keys
// for the whole page, and the script interface window.jexPlayer.
//
// Query: ?movie=URL opens a movie (and plays it on a page of its own; in
// a frame only with &autoplay, and only one framed player at a time
// starts by itself), ?mode-flags=N, ?allow-origin=ORIGIN[,ORIGIN...] the
// parent pages that may steer the player through postMessage.
//
// postMessage interface, for a page that frames this one: messages from
// an allowed origin's parent window, {jex: 'play'}, {jex: 'pause'},
// {jex: 'seek', time: seconds} or {jex: 'seek', frame: n}, {jex: 'load',
// src: URL}; the player answers each of its events with {jex: 'event',
// type, currentTime, duration, currentFrame, frames, paused, ended,
// error} (error: the message, or null), sent to the allowed origins only,
// and says {jex: 'ready'} once it can take commands.
//
// Script interface (window.jexPlayer, for tests and the console):
//   open(url or File or Blob) -> Promise   opens and plays; rejects with
//              the error
//   play(), pause(), step() (one frame forward, paused), seek(frame)
//              -> Promise
//   frame      the number of the frame shown, counting from 1 (0: none yet)
//   frames     the number of frames in the movie
//   paused, ended, loop, volume (0..1), muted, track, modeFlags
//   error      what went wrong, in words, else null
//   errorDetail  {code, offset, opcode, text} of the engine's failure
//              (offset and opcode -1 when unknown), else null
//   pixels()   RGBA of the frame shown, at the movie's size (width x height)
//   width, height
//   sync       {lead, worst, frames, within}: how far the sound heard led
//              the frame shown (ms, negative: lagged) when it went up; over
//              the frames played after the first second of sound: the
//              largest size of that, the frames measured and those within
//              one frame period
//   soundTap(on), takeSoundTap() -> Promise<Uint8Array>  for tests: the
//              sound bytes the worklet rendered while the tap was on
//   element    the <jex-player>
import './jex-player.js';

const $ = (id) => document.getElementById(id);
const element = $('player');
const player = element.player;
const params = new URLSearchParams(location.search);
const framed = window.parent !== window;

// ---- Movies and the playlist ------------------------------------------------------

const playlist = []; // {name, source}
let current = -1;

function openMovie(source, autoplay = true) {
  return element.open(source, {autoplay});
}

function playEntry(i) {
  if (i < 0 || i >= playlist.length) return Promise.resolve();
  current = i;
  showPlaylist();
  return openMovie(playlist[i].source).catch(() => {});
}

function addFiles(files) {
  const first = playlist.length;
  for (const file of files) playlist.push({name: file.name, source: file});
  if (playlist.length > first) playEntry(first);
}

function showPlaylist() {
  const list = $('playlist');
  $('playlist-section').hidden = playlist.length < 2;
  list.replaceChildren(...playlist.map((entry, i) => {
    const item = document.createElement('li');
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = entry.name;
    if (i === current) button.setAttribute('aria-current', 'true');
    button.addEventListener('click', () => playEntry(i));
    item.appendChild(button);
    return item;
  }));
}

element.addEventListener('ended', () => {
  if (current >= 0 && current + 1 < playlist.length) playEntry(current + 1);
});
element.addEventListener('loadedmetadata', () => {
  document.title = player.name + ' \u2014 JEX player';
});
element.addEventListener('emptied', () => {
  document.title = 'JEX player';
});
element.addEventListener('loadstart', () => {
  document.title = 'JEX player';
});

if ('mediaSession' in navigator) {
  const session = navigator.mediaSession;
  try {
    session.setActionHandler('nexttrack', () => playEntry(current + 1));
    session.setActionHandler('previoustrack', () => playEntry(current - 1));
  } catch (e) {
    // Without these actions the media keys still play and pause.
  }
}

// ---- Controls of the page ------------------------------------------------------------

$('open').addEventListener('click', () => $('file').click());
$('file').addEventListener('change', (event) => {
  addFiles(Array.from(event.target.files));
  event.target.value = '';
});
document.addEventListener('dragover', (event) => event.preventDefault());
document.addEventListener('drop', (event) => {
  event.preventDefault();
  addFiles(Array.from(event.dataTransfer.files));
});
$('mode-flags').addEventListener('change', (event) => {
  try {
    element.modeFlags = event.target.value;
  } catch (e) {
    event.target.value = String(element.modeFlags);
  }
});
// Keys pressed outside the player reach it too, unless the control that
// has the focus uses them.
document.addEventListener('keydown', (event) => {
  if (event.target instanceof Node && element.contains(event.target)) return;
  player.sound.resume();
  element.key(event);
});

// ---- Framed: the parent page's commands -------------------------------------------------

const allowed = new Set();
for (const list of [params.get('allow-origin'), element.dataset.allowOrigin]) {
  for (const o of (list || '').split(',')) {
    const origin = o.trim();
    if (/^https?:\/\/[^/]+$/.test(origin)) allowed.add(origin);
  }
}

function tell(message) {
  if (!framed) return;
  for (const origin of allowed) window.parent.postMessage(message, origin);
}

const EVENTS = ['loadstart', 'progress', 'loadedmetadata', 'durationchange', 'canplay', 'play',
  'playing', 'pause', 'waiting', 'seeking', 'seeked', 'timeupdate', 'ended', 'error',
  'volumechange'];
for (const type of EVENTS) {
  element.addEventListener(type, () => tell({jex: 'event', type,
    currentTime: element.currentTime, duration: element.duration,
    currentFrame: element.currentFrame, frames: element.frames, paused: element.paused,
    ended: element.ended, error: element.error ? element.error.message : null}));
}

window.addEventListener('message', (event) => {
  if (!framed || event.source !== window.parent || !allowed.has(event.origin)) return;
  const m = event.data;
  if (!m || typeof m !== 'object') return;
  try {
    switch (m.jex) {
      case 'play':
        element.play().catch(() => {});
        break;
      case 'pause':
        element.pause();
        break;
      case 'seek':
        if (typeof m.frame === 'number') element.seekFrame(m.frame);
        else element.currentTime = m.time;
        break;
      case 'load':
        if (typeof m.src === 'string') openMovie(m.src, false).catch(() => {});
        break;
      default:
        break;
    }
  } catch (e) {
    // A command with a value out of range is ignored; the events tell
    // where the player stands.
  }
});

// Of several framed players that ask to start by themselves, the first
// holds the lock and plays; the others wait for a click.
function mayAutoplay() {
  if (!framed) return Promise.resolve(true);
  if (!params.has('autoplay') || !navigator.locks) return Promise.resolve(false);
  return new Promise((resolve) => {
    navigator.locks.request('jex-player-autoplay', {ifAvailable: true}, (lock) => {
      resolve(lock !== null);
      // Held while this page lives.
      return lock ? new Promise(() => {}) : undefined;
    }).catch(() => resolve(false));
  });
}

// ---- Script interface -------------------------------------------------------------------

async function start() {
  const flags = params.get('mode-flags');
  if (flags !== null && /^[0-7]$/.test(flags)) element.modeFlags = Number(flags);
  $('mode-flags').value = String(element.modeFlags);
  await element.ready;
  tell({jex: 'ready'});
  const movie = params.get('movie');
  if (movie) await openMovie(movie, await mayAutoplay()).catch(() => {});
}

const ready = start();

window.jexPlayer = {
  open: (source) => openMovie(source),
  play: () => element.play(),
  pause: () => element.pause(),
  step: () => element.step(),
  seek: (frame) => player.seek(frame),
  get frame() { return player.frame; },
  get frames() { return player.frames; },
  get paused() { return player.paused; },
  get ended() { return player.ended; },
  get error() { return player.error ? player.error.message : null; },
  get errorDetail() { return player.errorDetail && {...player.errorDetail}; },
  get loop() { return element.loop; },
  set loop(v) { element.loop = v; },
  get volume() { return element.volume; },
  set volume(v) { element.volume = v; },
  get muted() { return element.muted; },
  set muted(v) { element.muted = v; },
  get track() { return element.track; },
  set track(v) { element.track = v; },
  get modeFlags() { return element.modeFlags; },
  set modeFlags(v) { element.modeFlags = v; },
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
  get element() { return element; },
};
