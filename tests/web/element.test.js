// <jex-player> as a page uses it: two players at once, their events,
// playing while the movie downloads, other origins and frames, errors in
// words, accessibility, the keyboard and a phone-sized screen.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {after, before, describe, test} = require('node:test');
const s = require('./support');

const demo = fs.readFileSync(path.join(s.SITE, 'movies', 'demo.jex'));
const page = (body) => ({body: '<!DOCTYPE html><html lang="en"><head><meta charset="utf-8">' +
  '<title>test</title><script type="module" src="/jex-player.js"></script></head><body><main>' +
  body + '</main></body></html>'});
const routes = {
  '/two.html': page('<jex-player id="a" src="movies/demo.jex" controls></jex-player>' +
    '<jex-player id="b" src="movies/hicolour.jex" controls loop style="width:320px">' +
    '</jex-player>'),
  '/one.html': page('<jex-player id="a" controls></jex-player>'),
  '/movies/truncated.jex': {body: demo.subarray(0, 700000), type: 'application/octet-stream'},
  // Says it is far larger than it is.
  '/movies/huge.jex': {body: demo.subarray(0, 1000), type: 'application/octet-stream',
    headers: {'Content-Length': '3000000000'}},
};

let server, base, browser;

before(async () => {
  ({server, base} = await s.serve({routes}));
  browser = await s.launch();
});

after(async () => {
  if (browser) await s.close(browser);
  if (server) server.close();
});

const waitFor = (p, fn, arg, timeout = 20000) =>
  p.waitForFunction(fn, {timeout, polling: 50}, arg);

async function newPage(url, viewport = {width: 1000, height: 700}, player = true) {
  const p = await browser.newPage();
  p.errors = [];
  p.on('pageerror', (e) => p.errors.push(e.message));
  await p.setViewport(viewport);
  await p.goto(url);
  if (player) await p.evaluate(() => customElements.whenDefined('jex-player'));
  return p;
}

// The frame element id shows equals jexdump's PNG of frame n.
async function assertElementFrame(p, id, movie, n) {
  const got = await p.evaluate((i) => {
    const e = document.getElementById(i);
    const px = e.pixels();
    let text = '';
    for (let k = 0; k < px.length; k += 0x8000) {
      text += String.fromCharCode.apply(null, px.subarray(k, k + 0x8000));
    }
    return {frame: e.currentFrame, w: e.videoWidth, h: e.videoHeight, data: btoa(text)};
  }, id);
  assert.equal(got.frame, n, `${id}: frame shown`);
  const want = s.referenceFrame(movie, n);
  assert.deepEqual([got.w, got.h], [want.width, want.height]);
  assert.ok(Buffer.from(got.data, 'base64').equals(want.rgba), `${id}: frame ${n} of ${movie}`);
}

// Records the element's events in window.events (repeats of one event in a
// row once).
const recordEvents = (p) => p.evaluate(() => {
  window.events = [];
  const e = document.getElementById('a');
  for (const type of ['loadstart', 'progress', 'loadedmetadata', 'loadeddata', 'canplay', 'play',
    'playing', 'pause', 'waiting', 'seeking', 'seeked', 'timeupdate', 'ended', 'error',
    'volumechange']) {
    e.addEventListener(type, () => {
      if (window.events[window.events.length - 1] !== type) window.events.push(type);
    });
  }
});

// Whether want appears in order within got.
function inOrder(got, want) {
  let at = 0;
  for (const type of got) if (type === want[at]) at++;
  return at === want.length;
}

describe('elements', () => {
  test('two players on one page play two movies at once, each showing jexdump\'s frames',
    async () => {
      const p = await newPage(base + 'two.html');
      await p.evaluate(() => Promise.all([...document.querySelectorAll('jex-player')]
        .map((e) => e.play())));
      // Both play at the same time.
      await waitFor(p, () => [...document.querySelectorAll('jex-player')]
        .every((e) => e.currentFrame >= 3 && !e.paused));
      await p.evaluate(() => Promise.all([...document.querySelectorAll('jex-player')]
        .map((e) => e.pause())));
      for (const [id, movie, frames] of [['a', 'demo', [77, 9]], ['b', 'hicolour', [11, 2]]]) {
        for (const n of frames) {
          await p.evaluate((i, f) => document.getElementById(i).seekFrame(f), id, n);
          await assertElementFrame(p, id, movie, n);
        }
      }
      assert.deepEqual(p.errors, []);
      await p.close();
    });

  test('a player taken off the page pauses and closes its sound output; put back, it plays on',
    async () => {
      const p = await newPage(base + 'two.html');
      await p.evaluate(() => document.getElementById('a').play());
      await waitFor(p, () => document.getElementById('a').currentFrame >= 3);
      const off = await p.evaluate(() => {
        const e = document.getElementById('a');
        const ctx = e.player.sound.ctx;
        e.remove();
        window.kept = e;
        return {paused: e.paused, closed: ctx === null || e.player.sound.ctx === null};
      });
      assert.deepEqual(off, {paused: true, closed: true});
      const frame = await p.evaluate(async () => {
        document.querySelector('main').append(window.kept);
        await window.kept.play();
        return window.kept.currentFrame;
      });
      await waitFor(p, (f) => window.kept.currentFrame >= f + 3 && !window.kept.paused, frame);
      assert.deepEqual(p.errors, []);
      await p.close();
    });

  test('events come in order for loading, play, pause, seek, the end and an error', async () => {
    const p = await newPage(base + 'one.html');
    await recordEvents(p);
    await p.evaluate(() => {
      document.getElementById('a').src = 'movies/hicolour.jex';
    });
    await waitFor(p, () => window.events.includes('canplay'));
    const el = 'document.getElementById("a")';
    await p.evaluate(`${el}.play()`);
    await waitFor(p, () => document.getElementById('a').currentFrame >= 3);
    await p.evaluate(`${el}.pause()`);
    await p.evaluate(`${el}.seekFrame(5)`);
    await p.evaluate(`${el}.play()`);
    await waitFor(p, () => window.events.includes('ended'));
    await p.evaluate(() => {
      document.getElementById('a').src = 'movies/missing.jex';
    });
    await waitFor(p, () => window.events.includes('error'));
    const events = await p.evaluate(() => window.events);
    const want = ['loadstart', 'loadedmetadata', 'loadeddata', 'canplay', 'play', 'playing',
      'pause', 'seeking', 'seeked', 'play', 'playing', 'pause', 'ended', 'loadstart', 'error'];
    assert.ok(inOrder(events, want), events.join(' '));
    assert.ok(events.includes('timeupdate'));
    const st = await p.evaluate(() => {
      const e = document.getElementById('a');
      return {code: e.error.code, message: e.error.message, paused: e.paused,
        frame: e.currentFrame, state: e.readyState};
    });
    assert.deepEqual(st, {code: 2, message: 'the server answered 404 (Not Found) for missing.jex',
      paused: true, frame: 0, state: 0});
    assert.deepEqual(p.errors, []);
    await p.close();
  });

  test('values out of range throw and the values given are kept exactly', async () => {
    const p = await newPage(base + 'two.html');
    await waitFor(p, () => document.getElementById('b').readyState >= 2);
    const results = await p.evaluate(() => {
      const e = document.getElementById('b');
      const attempt = (f) => {
        try {
          f();
          return 'ok';
        } catch (x) {
          return x.name;
        }
      };
      return {
        abc: attempt(() => { e.volume = 'abc'; }),
        two: attempt(() => { e.volume = 2; }),
        nan: attempt(() => { e.volume = NaN; }),
        exact: attempt(() => { e.volume = 0.37; }) + ' ' + e.volume,
        track99: attempt(() => { e.track = 99; }),
        silentTrack: attempt(() => { e.track = 3; }),
        mode: attempt(() => { e.modeFlags = 9; }),
        modeText: attempt(() => { e.modeFlags = 'x'; }),
        time: attempt(() => { e.currentTime = -1; }),
        frame: attempt(() => e.seekFrame('x')),
      };
    });
    // hicolour.jex has no sound at all: track 0 is its only one.
    assert.deepEqual(results, {abc: 'TypeError', two: 'RangeError', nan: 'RangeError',
      exact: 'ok 0.37', track99: 'RangeError', silentTrack: 'RangeError', mode: 'RangeError',
      modeText: 'TypeError', time: 'RangeError', frame: 'TypeError'});
    await p.close();
  });
});

describe('downloading', () => {
  test('the first frame shows long before the download ends, and a seek past it waits',
    async () => {
      const slow = await s.serve({routes, rate: 250000});
      try {
        const p = await newPage(slow.base + 'one.html');
        await recordEvents(p);
        await p.evaluate(() => {
          const e = document.getElementById('a');
          e.addEventListener('canplay', () => {
            window.loadedAtFirstFrame = e.player.loaded;
          });
          e.autoplay = true;
          e.src = 'movies/demo.jex';
        });
        await waitFor(p, () => window.loadedAtFirstFrame !== undefined);
        assert.ok(await p.evaluate(() => window.loadedAtFirstFrame) < 0.5);
        await waitFor(p, () => document.getElementById('a').currentFrame >= 10);
        const early = await p.evaluate(() => document.getElementById('a').player.loaded);
        assert.ok(early < 1, `${early} of the movie had arrived at frame 10`);
        // Past what has arrived: the seek waits for it.
        await p.evaluate(() => document.getElementById('a').pause());
        await p.evaluate(() => document.getElementById('a').seekFrame(160));
        await assertElementFrame(p, 'a', 'demo', 160);
        const events = await p.evaluate(() => window.events);
        assert.ok(inOrder(events, ['loadstart', 'canplay', 'play', 'playing', 'progress', 'pause',
          'seeking', 'seeked']), events.join(' '));
        assert.deepEqual(p.errors, []);
        await p.close();
      } finally {
        slow.server.close();
      }
    });

  test('steps that read past what has arrived are decoded again once it has', async () => {
    // Without looking ahead, a step that reads more than the next chunk
    // runs out; the decoder goes back to a checkpoint when more has come.
    const slow = await s.serve({routes, rate: 400000});
    try {
      const p = await newPage(slow.base + 'one.html');
      await p.evaluate(() => {
        const e = document.getElementById('a');
        e.player.lookahead = 0;
        e.src = 'movies/demo.jex';
      });
      await waitFor(p, () => document.getElementById('a').readyState >= 2);
      await p.evaluate(() => document.getElementById('a').seekFrame(150));
      await assertElementFrame(p, 'a', 'demo', 150);
      assert.ok(await p.evaluate(() => document.getElementById('a').player.reruns > 0));
      await p.evaluate(() => document.getElementById('a').play());
      await waitFor(p, () => document.getElementById('a').ended);
      await assertElementFrame(p, 'a', 'demo', 168);
      await p.evaluate(() => document.getElementById('a').seekFrame(100));
      await assertElementFrame(p, 'a', 'demo', 100);
      assert.equal(await p.evaluate(() => document.getElementById('a').error), null);
      assert.deepEqual(p.errors, []);
      await p.close();
    } finally {
      slow.server.close();
    }
  });

  test('without autoplay only the first chunks download; start picks the first frame shown',
    async () => {
      const slow = await s.serve({routes, rate: 1000000});
      try {
        const p = await newPage(slow.base + 'one.html');
        await recordEvents(p);
        await p.evaluate(() => {
          document.getElementById('a').src = 'movies/demo.jex';
        });
        await waitFor(p, () => window.events.includes('canplay'));
        await new Promise((r) => setTimeout(r, 1500));
        const held = await p.evaluate(() => document.getElementById('a').player.download.length);
        assert.ok(held < 900000, `${held} bytes downloaded without playing`);
        assert.equal(await p.evaluate(() => document.getElementById('a').paused), true);
        // Asked to play, it downloads on.
        await p.evaluate(() => document.getElementById('a').play());
        await waitFor(p, () => document.getElementById('a').player.loaded === 1);
        await p.close();
      } finally {
        slow.server.close();
      }
      const p = await newPage(base + 'one.html');
      await recordEvents(p);
      await p.evaluate(() => {
        const e = document.getElementById('a');
        e.setAttribute('start', '2');
        e.src = 'movies/demo.jex';
      });
      await waitFor(p, () => window.events.includes('seeked'));
      // Two seconds at 15 frames a second: the 31st frame.
      await assertElementFrame(p, 'a', 'demo', 31);
      const time = await p.evaluate(() => document.getElementById('a').currentTime);
      assert.ok(Math.abs(time - 2) < 0.001, String(time));
      await p.close();
    });

  test('preload none downloads nothing until played', async () => {
    const p = await newPage(base + 'one.html');
    await recordEvents(p);
    await p.evaluate(() => {
      const e = document.getElementById('a');
      e.preload = 'none';
      e.src = 'movies/hicolour.jex';
    });
    await new Promise((r) => setTimeout(r, 500));
    assert.deepEqual(await p.evaluate(() => [document.getElementById('a').player.download,
      window.events]), [null, []]);
    await p.evaluate(() => document.getElementById('a').play());
    await waitFor(p, () => document.getElementById('a').ended);
    assert.ok(inOrder(await p.evaluate(() => window.events),
      ['loadstart', 'canplay', 'play', 'playing', 'ended']));
    await p.close();
  });

  test('a movie on another origin plays where its server allows it', async () => {
    for (const cors of ['*', '']) {
      const other = await s.serve({cors, host: 'localhost'});
      try {
        const p = await s.openPage(browser, base,
          `?movie=${other.base}movies/hicolour.jex`);
        await waitFor(p, () => jexPlayer.ended || jexPlayer.error !== null);
        const error = await p.evaluate(() => jexPlayer.error);
        if (cors) assert.equal(error, null);
        else assert.match(error, /does not let this site read its files/);
        await p.close();
      } finally {
        other.server.close();
      }
    }
  });
});

describe('frames', () => {
  test('framed players: one of three starts by itself, and the parent steers them by messages',
    async () => {
      const other = await s.serve({host: 'localhost'});
      const parent = base.replace(/\/$/, '');
      const src = `${other.base}index.html?movie=movies/demo.jex&autoplay&allow-origin=${parent}`;
      routes['/frames.html'] = {body: '<!DOCTYPE html><html lang="en"><head><meta charset="utf-8">' +
        '<title>frames</title></head><body>' +
        [0, 1, 2].map((i) => `<iframe id="f${i}" src="${src}" allow="autoplay" width="320" ` +
          'height="240" title="player"></iframe>').join('') +
        '<script>window.got = [];' +
        'addEventListener("message", (e) => {' +
        '  const i = [0, 1, 2].find((k) => document.getElementById("f" + k).contentWindow === e.source);' +
        '  window.got.push({i, origin: e.origin, jex: e.data.jex, type: e.data.type,' +
        '    frame: e.data.currentFrame});' +
        '});' +
        'window.send = (i, m) => document.getElementById("f" + i).contentWindow.postMessage(m, "*");' +
        '</script></body></html>'};
      try {
        const p = await newPage(base + 'frames.html', undefined, false);
        const seen = (i, type) => p.evaluate((k, t) => window.got.some((g) => g.i === k &&
          (g.type === t || g.jex === t)), i, type);
        await waitFor(p, () => [0, 1, 2].every((k) => window.got.some((g) => g.i === k &&
          g.type === 'canplay')));
        await new Promise((r) => setTimeout(r, 1000));
        const playing = [];
        for (const i of [0, 1, 2]) if (await seen(i, 'playing')) playing.push(i);
        assert.equal(playing.length, 1, `frames that started by themselves: ${playing}`);
        const quiet = [0, 1, 2].find((i) => !playing.includes(i));
        await p.evaluate((i) => window.send(i, {jex: 'play'}), quiet);
        await waitFor(p, (i) => window.got.some((g) => g.i === i && g.type === 'playing'), quiet);
        await p.evaluate((i) => {
          window.send(i, {jex: 'pause'});
          window.send(i, {jex: 'seek', frame: 40});
        }, quiet);
        await waitFor(p, (i) => window.got.some((g) => g.i === i && g.type === 'seeked' &&
          g.frame === 40), quiet);
        const origins = await p.evaluate(() => [...new Set(window.got.map((g) => g.origin))]);
        assert.deepEqual(origins, [other.base.replace(/\/$/, '')]);
        assert.ok(await seen(quiet, 'ready'));
        await p.close();
      } finally {
        delete routes['/frames.html'];
        other.server.close();
      }
    });
});

describe('errors', () => {
  const cases = [
    {name: 'a missing file', movie: 'movies/missing.jex', error: /^the server answered 404/},
    {name: 'a file cut short', movie: 'movies/truncated.jex',
      error: /^the file ends early \(at byte 700 000\)$/},
    {name: 'a damaged movie', movie: 'movies/damaged.jex', error: /^the movie is damaged at byte/},
    {name: 'a file that is no movie', movie: 'index.html', error: /^this is not a JEX movie$/},
    {name: 'a file too large to hold', movie: 'movies/huge.jex',
      error: /^the file is too large for the player \(3 000 000 000 bytes/},
  ];
  for (const c of cases) {
    test(`${c.name} after a good movie, and a good one after it`, async () => {
      const p = await s.openPage(browser, base, '?movie=movies/demo.jex');
      await waitFor(p, () => jexPlayer.frame >= 3);
      await p.evaluate((m) => jexPlayer.open(m).catch(() => {}), c.movie);
      await waitFor(p, () => jexPlayer.error !== null, null, 30000);
      const st = await p.evaluate(() => {
        const root = jexPlayer.element.shadowRoot;
        return {error: jexPlayer.error, paused: jexPlayer.paused,
          play: root.querySelector('.play').textContent,
          status: root.querySelector('.status').textContent, title: document.title};
      });
      assert.match(st.error, c.error);
      assert.equal(st.paused, true);
      assert.equal(st.play, 'Play');
      assert.ok(st.status.length > 0 && !/undefined|property|TypeError/.test(st.status), st.status);
      // Every action stays possible: the next movie plays.
      await p.evaluate(() => jexPlayer.open('movies/hicolour.jex'));
      await waitFor(p, () => jexPlayer.ended);
      assert.equal(await p.evaluate(() => jexPlayer.error), null);
      assert.equal(await p.evaluate(() => document.title), 'hicolour.jex \u2014 JEX player');
      assert.deepEqual(p.errors, []);
      await p.close();
    });
  }

  test('a failed open clears the movie that played', async () => {
    const p = await s.openPage(browser, base, '?movie=movies/demo.jex');
    await waitFor(p, () => jexPlayer.frame >= 3);
    await p.evaluate(() => jexPlayer.open('movies/missing.jex').catch(() => {}));
    const st = await p.evaluate(() => ({frame: jexPlayer.frame, frames: jexPlayer.frames,
      width: jexPlayer.element.shadowRoot.querySelector('canvas').width,
      title: document.title}));
    assert.deepEqual(st, {frame: 0, frames: 0, width: 0, title: 'JEX player'});
    await p.close();
  });
});

describe('access', () => {
  const axe = path.join(__dirname, 'node_modules', 'axe-core', 'axe.min.js');
  const check = async (p, state) => {
    const violations = await p.evaluate(async () => {
      const r = await window.axe.run(document);
      return r.violations.map((v) => v.id + ': ' + v.nodes.map((n) => n.target.join(' ')).join(', '));
    });
    assert.deepEqual(violations, [], state);
  };

  test('axe finds nothing to fault, empty, playing, paused (light and dark) and after an error', async () => {
    const p = await browser.newPage();
    await p.setBypassCSP(true);
    await p.setViewport({width: 1000, height: 700});
    await p.goto(base + 'index.html');
    await p.evaluate(() => window.jexPlayer.ready);
    await p.addScriptTag({path: axe});
    await check(p, 'empty');
    await p.evaluate(() => jexPlayer.open('movies/demo.jex'));
    await waitFor(p, () => jexPlayer.frame >= 3);
    await check(p, 'playing');
    await p.evaluate(() => jexPlayer.pause());
    await check(p, 'paused');
    await p.emulateMediaFeatures([{name: 'prefers-color-scheme', value: 'dark'}]);
    await check(p, 'paused, dark');
    await p.evaluate(() => jexPlayer.open('movies/damaged.jex').catch(() => {}));
    await waitFor(p, () => jexPlayer.error !== null);
    await check(p, 'error');
    await p.close();
  });

  test('Tab reaches Open and every control; a focused button takes Space and Enter itself',
    async () => {
      const p = await s.openPage(browser, base, '?movie=movies/demo.jex');
      await p.evaluate(() => jexPlayer.pause());
      // The focused control, through the shadow tree.
      const focused = () => p.evaluate(() => {
        let a = document.activeElement;
        while (a && a.shadowRoot && a.shadowRoot.activeElement) a = a.shadowRoot.activeElement;
        return a ? (a.id || a.className || a.tagName) : null;
      });
      const seen = [];
      for (let i = 0; i < 20 && !seen.includes('mode-flags'); i++) {
        await p.keyboard.press('Tab');
        seen.push(await focused());
      }
      for (const control of ['seek', 'play', 'step', 'open', 'mute', 'volume', 'track', 'loop',
        'info', 'fullscreen', 'mode-flags']) {
        assert.ok(seen.includes(control), `${control} not reached: ${seen.join(' ')}`);
      }
      // Back to Play: Space presses it once (it plays), Enter once more
      // (it pauses), and the focus stays on it.
      while (await focused() !== 'play') await p.keyboard.press('Tab');
      await p.keyboard.press('Space');
      await new Promise((r) => setTimeout(r, 200));
      assert.equal(await p.evaluate(() => jexPlayer.paused), false);
      await p.keyboard.press('Enter');
      assert.equal(await p.evaluate(() => jexPlayer.paused), true);
      assert.equal(await focused(), 'play');
      // Arrows move a focused slider, not the player's five seconds.
      while (await focused() !== 'seek') await p.keyboard.down('Shift').then(() => p.keyboard.press('Tab')).then(() => p.keyboard.up('Shift'));
      const before = await p.evaluate(() => jexPlayer.frame);
      await p.keyboard.press('ArrowRight');
      await waitFor(p, (b) => jexPlayer.frame === b + 1, before);
      const valueText = await p.$eval('pierce/.seek', (e) => e.getAttribute('aria-valuetext'));
      assert.match(valueText, /^0:0\d of 0:11$/);
      // Space on the focused Open button opens the file chooser.
      while (await focused() !== 'open') await p.keyboard.press('Tab');
      const [chooser] = await Promise.all([p.waitForFileChooser({timeout: 5000}),
        p.keyboard.press('Space')]);
      assert.ok(chooser.isMultiple());
      await chooser.cancel();
      await p.close();
    });
});

describe('screens', () => {
  test('a phone-sized screen: the controls fit, with touch targets of 44 px', async () => {
    const p = await browser.newPage();
    await p.setViewport({width: 390, height: 844, isMobile: true, hasTouch: true});
    await p.goto(base + 'index.html?movie=movies/demo.jex');
    await p.evaluate(() => window.jexPlayer.ready);
    await waitFor(p, () => jexPlayer.frame >= 20);
    await p.evaluate(() => jexPlayer.pause());
    const file = path.join(s.OUT, 'phone.png');
    await p.screenshot({path: file});
    const layout = await p.evaluate(() => {
      const root = jexPlayer.element.shadowRoot;
      const small = [...root.querySelectorAll('button'), document.getElementById('open')]
        .map((b) => b.getBoundingClientRect())
        .filter((r) => r.width < 44 || r.height < 44).length;
      return {width: document.documentElement.scrollWidth, small,
        time: root.querySelector('.time').textContent};
    });
    assert.deepEqual(layout, {width: 390, small: 0, time: '0:01 / 0:11'});
    await p.close();
  });
});

describe('page controls', () => {
  test('files opened together play in turn', async () => {
    const p = await s.openPage(browser, base);
    const [chooser] = await Promise.all([p.waitForFileChooser({timeout: 5000}), p.click('#open')]);
    await chooser.accept(['hicolour.jex', 'untimed.jex'].map((f) => path.join(s.SITE, 'movies', f)));
    await waitFor(p, () => document.title.startsWith('untimed.jex') && jexPlayer.ended);
    const list = await p.$$eval('#playlist button', (b) => b.map((e) => [e.textContent,
      e.getAttribute('aria-current')]));
    assert.deepEqual(list, [['hicolour.jex', null], ['untimed.jex', 'true']]);
    assert.equal(await p.evaluate(() => jexPlayer.error), null);
    await p.close();
  });

  test('the seek bar shows the pictures as it is dragged', async () => {
    const p = await s.openPage(browser, base, '?movie=movies/demo.jex');
    await p.evaluate(() => jexPlayer.pause());
    for (const n of [50, 51, 120, 7]) {
      await p.$eval('pierce/.seek', (e, v) => {
        e.value = String(v);
        e.dispatchEvent(new Event('input', {bubbles: true}));
      }, n);
      await waitFor(p, (v) => jexPlayer.frame === v && !jexPlayer.element.seeking, n);
    }
    await assertElementFrame(p, 'player', 'demo', 7);
    await p.close();
  });

  test('a tap shows the controls, a tap on shown controls pauses, a double tap goes full screen',
    async () => {
      const p = await browser.newPage();
      await p.setViewport({width: 390, height: 844, isMobile: true, hasTouch: true});
      await p.goto(base + 'index.html?movie=movies/demo.jex');
      await p.evaluate(() => window.jexPlayer.ready);
      const idle = () => p.$eval('pierce/.stage', (e) => e.classList.contains('idle'));
      await waitFor(p, () => jexPlayer.element.shadowRoot.querySelector('.stage')
        .classList.contains('idle'), null, 10000);
      const box = await (await p.$('pierce/.picture')).boundingBox();
      const x = box.x + box.width / 2;
      const y = box.y + box.height / 3;
      await p.touchscreen.tap(x, y);
      await new Promise((r) => setTimeout(r, 500));
      assert.equal(await idle(), false);
      assert.equal(await p.evaluate(() => jexPlayer.paused), false);
      await p.touchscreen.tap(x, y);
      await waitFor(p, () => jexPlayer.paused);
      await new Promise((r) => setTimeout(r, 500));
      await p.touchscreen.tap(x, y);
      await p.touchscreen.tap(x, y);
      await waitFor(p, () => document.fullscreenElement === jexPlayer.element);
      assert.equal(await p.evaluate(() => jexPlayer.paused), true);
      await p.close();
    });

  test('the sound tap keeps what it recorded when turned off', async () => {
    const p = await s.openPage(browser, base);
    await p.evaluate(() => {
      jexPlayer.soundTap(true);
      return jexPlayer.open('movies/demo.jex');
    });
    await waitFor(p, () => jexPlayer.frame >= 20);
    await p.evaluate(() => jexPlayer.soundTap(false));
    await new Promise((r) => setTimeout(r, 300));
    const heard = await s.soundTap(p);
    assert.ok(heard.length >= 10 * 1470 * 4, `${heard.length} bytes kept`);
    await p.close();
  });
});
