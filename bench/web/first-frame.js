// How soon the browser player shows the first frame of a movie that
// downloads at a set rate, and how much memory its tab takes meanwhile.
//   node bench/web/first-frame.js SITE_DIR MOVIE_PATH [BYTES_PER_SECOND]
// SITE_DIR is a built player (scripts/build-web.sh) with the movie at
// MOVIE_PATH under it (make one with make_web_movies --large 100 FILE);
// the rate defaults to 3 MB a second. Uses Debian's chromium and the
// puppeteer-core of tests/web (npm ci there first). Prints the time from
// the movie's first byte to its first frame, and the tab's largest
// resident memory (its renderer process) while the movie downloaded and
// played: how much it grew over the idle tab, against the file's size
// plus 50 MB.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const puppeteer = require(path.join(__dirname, '..', '..', 'tests', 'web', 'node_modules',
  'puppeteer-core'));
const {serve} = require('./throttled-server');

// Resident bytes of the browser's renderer processes, largest first.
function rendererMemory(browserPid) {
  const children = new Map();
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(pid));
    } catch (e) {
      // Gone meanwhile.
    }
  }
  const sizes = [];
  const visit = (pid) => {
    for (const child of children.get(pid) || []) {
      try {
        const cmd = fs.readFileSync(`/proc/${child}/cmdline`, 'utf8');
        if (cmd.includes('--type=renderer')) {
          const status = fs.readFileSync(`/proc/${child}/status`, 'utf8');
          sizes.push(Number(/VmRSS:\s+(\d+)/.exec(status)[1]) * 1024);
        }
      } catch (e) {
        // Gone meanwhile.
      }
      visit(child);
    }
  };
  visit(browserPid);
  return sizes.sort((a, b) => b - a);
}

async function main() {
  const [site, movie, rateText = '3000000'] = process.argv.slice(2);
  if (!site || !movie) {
    console.error('usage: node bench/web/first-frame.js SITE_DIR MOVIE_PATH [BYTES_PER_SECOND]');
    process.exit(2);
  }
  const rate = Number(rateText);
  const size = fs.statSync(path.join(site, movie)).size;
  const {server, base} = await serve(site, rate);
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'jex-bench-'));
  const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium', userDataDir: profile,
    headless: true, args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
      '--autoplay-policy=no-user-gesture-required', '--disable-background-networking'],
  });
  try {
    const page = await browser.newPage();
    await page.goto(base + 'index.html');
    await page.evaluate(() => window.jexPlayer.ready);
    const idle = rendererMemory(browser.process().pid)[0] || 0;
    let peak = 0;
    const sampler = setInterval(() => {
      peak = Math.max(peak, rendererMemory(browser.process().pid)[0] || 0);
    }, 200);
    await page.evaluate((m) => {
      const e = window.jexPlayer.element;
      window.shown = new Promise((resolve) => e.addEventListener('loadeddata',
        () => resolve(performance.now()), {once: true}));
      window.jexPlayer.open(m);
    }, movie);
    const firstFrame = await page.evaluate(async () => {
      const at = await window.shown;
      const player = window.jexPlayer.element.player;
      return {ms: at - player.download.firstByteAt, loaded: player.loaded};
    });
    await page.waitForFunction(() => window.jexPlayer.element.player.loaded === 1,
      {timeout: 0, polling: 500});
    await new Promise((r) => setTimeout(r, 2000));
    clearInterval(sampler);
    const state = await page.evaluate(() => ({frame: jexPlayer.frame, frames: jexPlayer.frames,
      error: jexPlayer.error, wasm: jexPlayer.element.player.engine.memory().byteLength,
      heap: performance.memory ? performance.memory.usedJSHeapSize : 0}));
    const mb = (b) => (b / 1e6).toFixed(1) + ' MB';
    console.log(`movie: ${mb(size)} at ${mb(rate)}/s`);
    console.log(`first frame: ${firstFrame.ms.toFixed(0)} ms after the first byte, with ` +
      `${(firstFrame.loaded * 100).toFixed(2)} % of the file arrived`);
    console.log(`tab memory: ${mb(idle)} before the movie, largest ${mb(peak)}: grew by ` +
      `${mb(peak - idle)} (goal: within the file's size plus 50 MB, ${mb(size + 50e6)}); frame ` +
      `${state.frame} of ${state.frames} when the download ended${state.error ? ', ' + state.error : ''}`);
    console.log(`engine memory ${mb(state.wasm)}, script heap ${mb(state.heap)}`);
  } finally {
    await browser.close();
    server.close();
    fs.rmSync(profile, {recursive: true, force: true});
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
