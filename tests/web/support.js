// What the browser tests share: a static server on 127.0.0.1, headless
// Chromium from the system, a PNG reader and the WAV data reader.
'use strict';

const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const puppeteer = require('puppeteer-core');

const SITE = process.env.JEX_WEB_SITE;
const REF = process.env.JEX_WEB_REF;
const OUT = process.env.JEX_WEB_OUT || os.tmpdir();
if (!SITE || !REF) throw new Error('run through scripts/run-web-tests.sh (JEX_WEB_SITE, JEX_WEB_REF)');

const TYPES = {
  '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css',
  '.wasm': 'application/wasm', '.jex': 'application/octet-stream',
};

// Serves SITE; resolves to the server's base URL. Options: routes, extra
// paths served from memory ({body, type, headers}); rate, bytes a second at which
// movies are sent (in pieces every 50 ms); cors, the origin allowed to
// read movies from another origin; host, the name in the base URL.
function serve(options = {}) {
  const routes = options.routes || {};
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const headers = {};
    if (options.cors) headers['Access-Control-Allow-Origin'] = options.cors;
    const route = routes[url.pathname];
    if (route) {
      res.writeHead(200, {...headers, 'Content-Type': route.type || 'text/html',
        ...route.headers});
      res.end(route.body);
      return;
    }
    const file = path.join(SITE, path.normalize(decodeURIComponent(url.pathname)));
    if (!file.startsWith(SITE) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404, headers);
      res.end();
      return;
    }
    const type = TYPES[path.extname(file)] || 'application/octet-stream';
    const size = fs.statSync(file).size;
    res.writeHead(200, {...headers, 'Content-Type': type, 'Content-Length': size});
    if (options.rate && path.extname(file) === '.jex') sendSlowly(file, options.rate, res);
    else fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const host = options.host || '127.0.0.1';
      resolve({server, base: `http://${host}:${server.address().port}/`});
    });
  });
}

// Sends a file at rate bytes a second, a piece every 50 ms.
function sendSlowly(file, rate, res) {
  const data = fs.readFileSync(file);
  const piece = Math.max(1, Math.round(rate / 20));
  let at = 0;
  const timer = setInterval(() => {
    if (res.destroyed) {
      clearInterval(timer);
      return;
    }
    res.write(data.subarray(at, at + piece));
    at += piece;
    if (at >= data.length) {
      clearInterval(timer);
      res.end();
    }
  }, 50);
  res.on('close', () => clearInterval(timer));
}

async function launch() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'jex-chromium-'));
  const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    userDataDir: profile,
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--autoplay-policy=no-user-gesture-required', '--force-color-profile=srgb',
      '--disable-background-timer-throttling', '--disable-renderer-backgrounding'],
  });
  browser.profile = profile;
  return browser;
}

async function close(browser) {
  await browser.close();
  fs.rmSync(browser.profile, {recursive: true, force: true});
}

// Opens the page with the query and waits for the player to be ready; the
// page's errors are collected in page.errors.
async function openPage(browser, base, query) {
  const page = await browser.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  await page.setViewport({width: 1000, height: 700});
  await page.goto(base + 'index.html' + (query || ''));
  await page.evaluate(() => window.jexPlayer.ready);
  return page;
}

// Bytes taken from the page: 'pixels', the RGBA of the frame shown, or
// 'soundTap', the sound the worklet rendered since the tap was last taken.
async function pageBytes(page, what) {
  const b64 = await page.evaluate(async (kind) => {
    const p = kind === 'pixels' ? window.jexPlayer.pixels() :
      await window.jexPlayer.takeSoundTap();
    let s = '';
    for (let i = 0; i < p.length; i += 0x8000) {
      s += String.fromCharCode.apply(null, p.subarray(i, i + 0x8000));
    }
    return btoa(s);
  }, what);
  return Buffer.from(b64, 'base64');
}

const pixels = (page) => pageBytes(page, 'pixels');
const soundTap = (page) => pageBytes(page, 'soundTap');

// Reads an 8-bit RGB or RGBA PNG as {width, height, rgba}.
function readPng(file) {
  const data = fs.readFileSync(file);
  let at = 8;
  let width = 0, height = 0, type = 0;
  const idat = [];
  while (at < data.length) {
    const length = data.readUInt32BE(at);
    const kind = data.toString('latin1', at + 4, at + 8);
    const body = data.subarray(at + 8, at + 8 + length);
    if (kind === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      if (body[8] !== 8 || (body[9] !== 2 && body[9] !== 6) || body[12] !== 0) {
        throw new Error(file + ': not an 8-bit RGB(A) PNG');
      }
      type = body[9];
    } else if (kind === 'IDAT') {
      idat.push(body);
    }
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const bpp = type === 6 ? 4 : 3;
  const stride = width * bpp;
  const rows = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const a = x >= bpp ? rows[y * stride + x - bpp] : 0;
      const b = y > 0 ? rows[(y - 1) * stride + x] : 0;
      const c = x >= bpp && y > 0 ? rows[(y - 1) * stride + x - bpp] : 0;
      let v = line[x];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      rows[y * stride + x] = v & 255;
    }
  }
  const rgba = Buffer.alloc(width * height * 4);
  for (let i = 0; i < width * height; i++) {
    rgba[4 * i] = rows[bpp * i];
    rgba[4 * i + 1] = rows[bpp * i + 1];
    rgba[4 * i + 2] = rows[bpp * i + 2];
    rgba[4 * i + 3] = bpp === 4 ? rows[bpp * i + 3] : 255;
  }
  return {width, height, rgba};
}

function referenceFrame(movie, n) {
  return readPng(path.join(REF, movie, `frame_${String(n).padStart(5, '0')}.png`));
}

// The sample bytes of a WAV file's data chunk.
function wavData(file) {
  const data = fs.readFileSync(file);
  let at = 12;
  while (at + 8 <= data.length) {
    const kind = data.toString('latin1', at, at + 4);
    const length = data.readUInt32LE(at + 4);
    if (kind === 'data') return data.subarray(at + 8, at + 8 + length);
    at += 8 + length + (length & 1);
  }
  throw new Error(file + ': no data chunk');
}

module.exports = {SITE, REF, OUT, serve, sendSlowly, launch, close, openPage, pixels, soundTap, readPng,
  referenceFrame, wavData};
