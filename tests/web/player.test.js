// The browser player in headless Chromium: pictures equal jexdump's,
// stepping and seeking land on the asked frame, the sound the worklet
// renders equals jexdump's audio.wav, also from a frame sought, damaged
// files leave the page usable, the keys work, and the picture is
// letterboxed with sharp pixels.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {after, before, describe, test} = require('node:test');
const s = require('./support');

let server, base, browser;

before(async () => {
  ({server, base} = await s.serve());
  browser = await s.launch();
});

after(async () => {
  if (browser) await s.close(browser);
  if (server) server.close();
});

const state = (page) => page.evaluate(() => ({
  frame: jexPlayer.frame, frames: jexPlayer.frames, paused: jexPlayer.paused,
  ended: jexPlayer.ended, error: jexPlayer.error, width: jexPlayer.width,
  height: jexPlayer.height,
}));

const waitFor = (page, fn, arg, timeout = 20000) =>
  page.waitForFunction(fn, {timeout, polling: 50}, arg);

// Frame n of the page equals jexdump's PNG of frame n, byte for byte.
async function assertFrame(page, movie, n) {
  const st = await state(page);
  assert.equal(st.frame, n, 'frame shown');
  const want = s.referenceFrame(movie, n);
  assert.deepEqual([st.width, st.height], [want.width, want.height], 'picture size');
  const got = await s.pixels(page);
  assert.ok(got.equals(want.rgba), `${movie} frame ${n} differs from jexdump's`);
}

describe('pictures', () => {
  const kinds = [
    {name: '8-bit', query: '?movie=movies/demo.jex', ref: 'demo', frames: 168, at: [40, 12]},
    {name: 'half-height', query: '?movie=movies/demo.jex&mode-flags=1', ref: 'half', frames: 168,
      at: [90, 3]},
    {name: '16-bit', query: '?movie=movies/hicolour.jex', ref: 'hicolour', frames: 12, at: [7, 2]},
  ];
  for (const kind of kinds) {
    test(`${kind.name} movie plays; paused, seek and step show jexdump's frames`, async () => {
      const page = await s.openPage(browser, base, kind.query);
      await waitFor(page, () => jexPlayer.frame >= 3 || jexPlayer.ended);
      let st = await state(page);
      assert.equal(st.error, null);
      assert.equal(st.frames, kind.frames);
      await page.evaluate(() => jexPlayer.pause());
      // Forward from where it is, then back (from the start).
      for (const n of kind.at) {
        await page.evaluate((f) => jexPlayer.seek(f), n);
        await assertFrame(page, kind.ref, n);
        await page.evaluate(() => jexPlayer.step());
        await assertFrame(page, kind.ref, n + 1);
      }
      st = await state(page);
      assert.equal(st.paused, true);
      assert.deepEqual(page.errors, []);
      await page.close();
    });
  }

  test('a paused picture stays put, and playing on reaches the end', async () => {
    const page = await s.openPage(browser, base, '?movie=movies/hicolour.jex');
    await waitFor(page, () => jexPlayer.ended);
    let st = await state(page);
    assert.equal(st.frame, 12);
    assert.equal(st.error, null);
    await assertFrame(page, 'hicolour', 12);
    // Play after the end starts again.
    await page.evaluate(() => jexPlayer.play());
    await waitFor(page, () => jexPlayer.frame >= 1 && jexPlayer.frame < 12);
    await page.evaluate(() => jexPlayer.pause());
    const held = (await state(page)).frame;
    await new Promise((r) => setTimeout(r, 400));
    st = await state(page);
    assert.equal(st.frame, held);
    await assertFrame(page, 'hicolour', held);
    await page.close();
  });
});

describe('stepping', () => {
  const movies = [
    {name: 'a timed movie', movie: 'hicolour'},
    {name: 'a movie without a timer, paced by its sound alone', movie: 'untimed'},
  ];
  for (const m of movies) {
    test(`stepping through ${m.name} shows every frame in turn, then the end`, async () => {
      const page = await s.openPage(browser, base, `?movie=movies/${m.movie}.jex`);
      await page.evaluate(() => {
        jexPlayer.pause();
        return jexPlayer.seek(1);
      });
      await assertFrame(page, m.movie, 1);
      for (let n = 2; n <= 12; n++) {
        await page.evaluate(() => jexPlayer.step());
        await assertFrame(page, m.movie, n);
      }
      await page.evaluate(() => jexPlayer.step());
      let st = await state(page);
      assert.equal(st.ended, true);
      await assertFrame(page, m.movie, 12);
      // Back from the end, then playing on to it.
      await page.evaluate(() => jexPlayer.seek(5));
      await assertFrame(page, m.movie, 5);
      assert.equal((await state(page)).paused, true);
      await page.evaluate(() => jexPlayer.play());
      await waitFor(page, () => jexPlayer.ended);
      st = await state(page);
      assert.equal(st.error, null);
      await assertFrame(page, m.movie, 12);
      assert.deepEqual(page.errors, []);
      await page.close();
    });
  }
});

describe('loop', () => {
  test('a looping movie starts again at its end instead of ending', async () => {
    const page = await s.openPage(browser, base);
    await page.evaluate(() => {
      window.seen = [];
      jexPlayer.loop = true;
      setInterval(() => window.seen.push(jexPlayer.frame), 20);
      return jexPlayer.open('movies/hicolour.jex');
    });
    // Up to the last frame, then back to the first ones.
    await waitFor(page, () => {
      const last = window.seen.indexOf(12);
      return last >= 0 && window.seen.slice(last).some((f) => f >= 1 && f <= 3);
    });
    const st = await state(page);
    assert.equal(st.ended, false);
    assert.equal(st.error, null);
    await page.close();
  });
});

describe('sound', () => {
  test("the worklet renders exactly the samples of jexdump's audio.wav", async () => {
    const page = await s.openPage(browser, base);
    await page.evaluate(() => {
      jexPlayer.soundTap(true);
      return jexPlayer.open('movies/demo.jex');
    });
    await waitFor(page, () => jexPlayer.ended, null, 60000);
    const heard = await s.soundTap(page);
    const wav = s.wavData(path.join(s.REF, 'demo', 'audio.wav'));
    // 168 pictures of 1470 stereo 16-bit sample frames each are played
    // while the movie runs; allow for the last frame's sound being cut.
    const played = 167 * 1470 * 4;
    assert.ok(heard.length <= wav.length, `${heard.length} bytes rendered, more than the track`);
    const first = heard.findIndex((v, i) => v !== wav[i]);
    assert.equal(first, -1, `rendered sound differs from audio.wav from byte ${first}`);
    assert.ok(heard.length >= played,
      `only ${heard.length} bytes rendered, ${played} expected`);
    // Once the output has settled, the pictures went up within one frame
    // period of their own sound. A page's timers run late now and then on
    // a busy machine: a few frames may miss, none by much.
    const sync = await page.evaluate(() => jexPlayer.sync);
    assert.ok(sync.frames >= 140, JSON.stringify(sync));
    assert.ok(sync.within >= 0.9 * sync.frames, JSON.stringify(sync));
    assert.ok(sync.worst <= 4 * 66.668, JSON.stringify(sync));
    assert.equal((await state(page)).error, null);
    await page.close();
  });

  // Seeks far ahead, a few frames ahead (within the sound already decoded)
  // and back, from a frame played to.
  const seeks = [
    {name: 'far ahead', from: 2, to: () => 101},
    {name: 'a few frames ahead', from: 30, to: (f) => f + 3},
    {name: 'back', from: 60, to: (f) => f - 20},
  ];
  for (const seek of seeks) {
    test(`after a seek ${seek.name} the sound goes on from the frame sought`, async () => {
      const page = await s.openPage(browser, base, '?movie=movies/demo.jex');
      await waitFor(page, (from) => jexPlayer.frame >= from, seek.from);
      await page.evaluate(() => jexPlayer.pause());
      const target = seek.to(await page.evaluate(() => jexPlayer.frame));
      await page.evaluate((n) => jexPlayer.seek(n), target);
      assert.equal((await state(page)).frame, target);
      await page.evaluate(() => {
        jexPlayer.soundTap(true);
        jexPlayer.play();
      });
      await waitFor(page, (n) => jexPlayer.frame >= n + 15, target);
      await page.evaluate(() => jexPlayer.pause());
      const heard = await s.soundTap(page);
      const wav = s.wavData(path.join(s.REF, 'demo', 'audio.wav'));
      // 1470 stereo 16-bit sample frames a picture: what was heard is the
      // track from within a frame of where the frame's sound begins, without
      // a gap, for at least the 15 pictures shown.
      assert.ok(heard.length >= 15 * 1470 * 4, `only ${heard.length} bytes rendered`);
      let from = -1;
      for (let k = (target - 2) * 1470; k <= target * 1470 && from < 0; k++) {
        if (wav.subarray(4 * k, 4 * k + heard.length).equals(heard)) from = k;
      }
      assert.ok(from >= 0, `the sound heard is not the track from frame ${target} on`);
      await page.close();
    });
  }
});

describe('damaged and other files', () => {
  test('a damaged movie shows the engine\'s text and the next movie plays', async () => {
    const page = await s.openPage(browser, base, '?movie=movies/damaged.jex');
    await waitFor(page, () => jexPlayer.error !== null);
    assert.match(await page.$eval('pierce/.status', (e) => e.textContent),
      /^The movie is damaged at byte [0-9 ]+: .+\.$/);
    let st = await state(page);
    assert.equal(st.frame, 3, 'the frames before the damage were shown');
    // The detail: the refused video data record (opcode 17) and where it is.
    const detail = await page.evaluate(() => jexPlayer.errorDetail);
    assert.equal(detail.code, -8);
    assert.equal(detail.opcode, 17);
    assert.ok(detail.offset > 0 && detail.text.length > 0, JSON.stringify(detail));
    // Not a movie at all.
    await page.evaluate(() => jexPlayer.open('index.html').catch(() => {}));
    st = await state(page);
    assert.equal(st.error, 'this is not a JEX movie');
    await page.evaluate(() => jexPlayer.open('movies/hicolour.jex'));
    await waitFor(page, () => jexPlayer.ended);
    st = await state(page);
    assert.equal(st.error, null);
    assert.equal(st.frame, 12);
    assert.equal(await page.evaluate(() => jexPlayer.errorDetail), null);
    assert.equal(await page.$eval('pierce/.status', (e) => e.className), 'status');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('a movie that would make the engine wait thousands of times a frame does not stall the page',
    async () => {
      const page = await s.openPage(browser, base, '?movie=movies/stalling.jex');
      // The page answers the polls throughout.
      await waitFor(page, () => jexPlayer.ended || jexPlayer.error !== null, null, 30000);
      const st = await state(page);
      assert.equal(st.error, null);
      assert.equal(st.frame, 12);
      await page.close();
    });

  test('a bundled player file is searched for its movie', async () => {
    const movie = fs.readFileSync(path.join(s.SITE, 'movies', 'hicolour.jex'));
    const text = Buffer.from('Quorvanta JEX File');
    // The player's two copies of the signature text, then the movie.
    const bundled = Buffer.concat([Buffer.alloc(700, 0x90), text, Buffer.alloc(333, 7), text,
      Buffer.alloc(1000, 1), movie]);
    const page = await s.openPage(browser, base);
    await page.evaluate((b64) => {
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      return jexPlayer.open(new File([bytes], 'MoviePlayer.exe'));
    }, bundled.toString('base64'));
    await waitFor(page, () => jexPlayer.ended || jexPlayer.error !== null);
    const st = await state(page);
    assert.equal(st.error, null);
    assert.equal(st.frame, 12);
    await page.close();
  });
});

describe('keys', () => {
  test('keys pause, step, seek, loop, mute, change volume and show information', async () => {
    const page = await s.openPage(browser, base, '?movie=movies/demo.jex');
    await waitFor(page, () => jexPlayer.frame >= 2);
    await page.keyboard.press('Space');
    assert.equal((await state(page)).paused, true);
    await page.evaluate(() => jexPlayer.seek(20));
    const press = async (key) => {
      await page.keyboard.press(key);
      // Seeks run in slices: wait until the player has settled.
      await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
      await page.waitForFunction(() => true);
    };
    await press('Period');
    await assertFrame(page, 'demo', 21);
    await press('Comma');
    await waitFor(page, () => jexPlayer.frame === 20);
    await assertFrame(page, 'demo', 20);
    await press('ArrowRight');
    await waitFor(page, () => jexPlayer.frame === 95); // 5 s at 15 frames a second
    await press('ArrowLeft');
    await waitFor(page, () => jexPlayer.frame === 20);
    await press('ArrowUp');
    await waitFor(page, () => jexPlayer.frame === 168);
    await press('Home');
    await waitFor(page, () => jexPlayer.frame === 1);
    await assertFrame(page, 'demo', 1);
    const before = await page.evaluate(() => [jexPlayer.loop, jexPlayer.muted, jexPlayer.volume]);
    await press('KeyL');
    await press('KeyM');
    await press('Digit9');
    assert.deepEqual(await page.evaluate(() => [jexPlayer.loop, jexPlayer.muted, jexPlayer.volume]),
      [!before[0], !before[1], 0.9]);
    await press('KeyI');
    const info = await page.$eval('pierce/.overlay', (e) => [e.hidden, e.textContent]);
    assert.equal(info[0], false);
    assert.match(info[1], /frame 1 of 168/);
    await press('KeyF');
    assert.equal(await page.evaluate(() => document.fullscreenElement &&
      document.fullscreenElement.id), 'player');
    await press('KeyF');
    await press('Space');
    assert.equal((await state(page)).paused, false);
    await waitFor(page, () => jexPlayer.frame >= 4);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});

describe('page', () => {
  test('the picture is letterboxed and scaled by a whole number with sharp pixels', async () => {
    const page = await s.openPage(browser, base, '?movie=movies/hicolour.jex');
    await waitFor(page, () => jexPlayer.ended);
    const rect = (selector) => page.$eval(selector, (e) => {
      const r = e.getBoundingClientRect();
      return {x: r.x, y: r.y, w: r.width, h: r.height};
    });
    const box = await rect('pierce/.picture');
    const stage = await rect('pierce/.stage');
    const controls = await rect('pierce/.controls');
    // 32 x 24 in a wider stage: the largest whole scale that fits, bars
    // left and right.
    const scale = Math.floor(Math.min(stage.w / 32, stage.h / 24));
    assert.deepEqual([box.w, box.h], [32 * scale, 24 * scale], JSON.stringify({box, stage}));
    assert.ok(box.w < stage.w - 100, JSON.stringify(box));
    const file = path.join(s.OUT, 'page.png');
    await page.screenshot({path: file});
    const shot = s.readPng(file);
    const at = (x, y) => shot.rgba.readUInt32BE(4 * (Math.floor(y) * shot.width + Math.floor(x)));
    // Black bars beside the picture.
    assert.equal(at(stage.x + 5, stage.y + stage.h / 3), 0x000000ff);
    assert.equal(at(stage.x + stage.w - 5, stage.y + stage.h / 3), 0x000000ff);
    // Every pixel of the scaled picture above the controls is one of the
    // frame's own colours: nothing is blended between neighbours.
    const frame = await s.pixels(page);
    const colours = new Set();
    for (let i = 0; i < frame.length; i += 4) colours.add(frame.readUInt32BE(i));
    let foreign = 0;
    const bottom = Math.min(box.y + box.h, controls.y) - 1;
    for (let y = Math.ceil(box.y) + 1; y < bottom; y += 3) {
      for (let x = Math.ceil(box.x) + 1; x < box.x + box.w - 1; x += 3) {
        if (!colours.has(at(x, y))) foreign++;
      }
    }
    assert.equal(foreign, 0, 'blended pixels in the scaled picture');
    await page.close();
  });
});
