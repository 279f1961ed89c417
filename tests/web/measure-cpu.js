// Measures what playing the demo movie costs in headless Chromium: the
// page's main-thread task time and the processor time of all the browser's
// processes, against the same browser showing the page without a movie.
// A measurement, not a test:
//
//   JEX_WEB_SITE=BUILD/web-tests/site JEX_WEB_REF=BUILD/web-tests/ref \
//     node tests/web/measure-cpu.js [SECONDS]
'use strict';

const fs = require('node:fs');
const s = require('./support');

const seconds = Number(process.argv[2] || 10);
const TICK = 100; // clock ticks per second of /proc/PID/stat

// Processor seconds used so far by the browser and all its descendants.
function treeCpu(rootPid) {
  const children = new Map();
  const stats = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^[0-9]+$/.test(entry)) continue;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
    } catch {
      continue;
    }
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    const ppid = Number(fields[1]);
    stats.set(Number(entry), (Number(fields[11]) + Number(fields[12])) / TICK);
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid).push(Number(entry));
  }
  let total = 0;
  const queue = [rootPid];
  while (queue.length) {
    const pid = queue.pop();
    total += stats.get(pid) || 0;
    queue.push(...(children.get(pid) || []));
  }
  return total;
}

async function measure(browser, page, query) {
  await page.goto(s.base + 'index.html' + query);
  await page.evaluate(() => window.jexPlayer.ready);
  await page.evaluate(() => {
    window.jexPlayer.loop = true;
  });
  await new Promise((r) => setTimeout(r, 2000)); // let it settle
  const pid = browser.process().pid;
  const cpu0 = treeCpu(pid);
  const m0 = await page.metrics();
  const t0 = Date.now();
  await new Promise((r) => setTimeout(r, seconds * 1000));
  const wall = (Date.now() - t0) / 1000;
  const m1 = await page.metrics();
  const cpu1 = treeCpu(pid);
  const sync = await page.evaluate(() => window.jexPlayer.sync);
  return {
    mainThread: (m1.TaskDuration - m0.TaskDuration) / wall,
    browser: (cpu1 - cpu0) / wall,
    sync,
  };
}

(async () => {
  const {server, base} = await s.serve();
  s.base = base;
  const browser = await s.launch();
  const page = await browser.newPage();
  const idle = await measure(browser, page, '');
  const demo = await measure(browser, page, '?movie=movies/demo.jex');
  const pct = (v) => (100 * v).toFixed(1) + '%';
  console.log(`idle page:    main thread ${pct(idle.mainThread)}, all browser processes ` +
    `${pct(idle.browser)} of a core`);
  console.log(`demo playing: main thread ${pct(demo.mainThread)}, all browser processes ` +
    `${pct(demo.browser)} of a core`);
  console.log(`playing costs ${pct(demo.browser - idle.browser)} of a core over the idle page`);
  console.log(`sound against pictures: ${JSON.stringify(demo.sync)}`);
  await s.close(browser);
  server.close();
})();
