// A static server for the browser benchmarks that sends movies (.jex) at a
// set rate, in pieces every 50 ms, as a slow network would; other files go
// at once.
//   node bench/web/throttled-server.js SITE_DIR [BYTES_PER_SECOND] [PORT]
// Serves SITE_DIR on http://127.0.0.1:PORT/ (default 3000000 bytes a
// second, port 8010) until interrupted. Also used as a module: serve(dir,
// rate) resolves to {server, base}.
'use strict';

const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');

const TYPES = {
  '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml',
  '.wasm': 'application/wasm', '.json': 'application/json',
};

function serve(dir, rate, port = 0) {
  const root = path.resolve(dir);
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const file = path.join(root, path.normalize(decodeURIComponent(url.pathname)));
    if (!file.startsWith(root) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404);
      res.end();
      return;
    }
    const size = fs.statSync(file).size;
    res.writeHead(200, {'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream',
      'Content-Length': size, 'Cache-Control': 'no-store'});
    if (path.extname(file) !== '.jex') {
      fs.createReadStream(file).pipe(res);
      return;
    }
    // The file is read piece by piece, never whole.
    const fd = fs.openSync(file, 'r');
    const piece = Buffer.alloc(Math.max(1, Math.round(rate / 20)));
    let at = 0;
    const timer = setInterval(() => {
      const n = fs.readSync(fd, piece, 0, piece.length, at);
      at += n;
      if (n > 0) res.write(Buffer.from(piece.subarray(0, n)));
      if (n === 0 || at >= size) {
        clearInterval(timer);
        res.end();
      }
    }, 50);
    res.on('close', () => {
      clearInterval(timer);
      fs.closeSync(fd);
    });
  });
  return new Promise((resolve) => {
    server.listen(port, '127.0.0.1', () => {
      resolve({server, base: `http://127.0.0.1:${server.address().port}/`});
    });
  });
}

module.exports = {serve};

if (require.main === module) {
  const [dir, rate = '3000000', port = '8010'] = process.argv.slice(2);
  if (!dir) {
    console.error('usage: node bench/web/throttled-server.js SITE_DIR [BYTES_PER_SECOND] [PORT]');
    process.exit(2);
  }
  serve(dir, Number(rate), Number(port)).then(({base}) => {
    console.log(`Serving ${dir} on ${base}, movies at ${rate} bytes a second`);
  });
}
