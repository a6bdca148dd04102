// Loopback server for the in-page TeX engine's browser tests. It publishes an asset set
// (engine module, core bundle, pack index, packs) under /wasm/ with CORS, as the engine's
// publisher would, records every asset request, and can be told to answer a path with other
// bytes, an HTTP status or never.
import http from 'node:http';

const TYPES = { '.wasm': 'application/wasm', '.json': 'application/json', '.gz': 'application/gzip' };
const typeOf = (p) => TYPES[Object.keys(TYPES).find((ext) => p.endsWith(ext))] || 'application/octet-stream';

// files: Map of asset path → bytes.
export async function startAssetServer({ files = new Map() } = {}) {
  const requests = [];
  const overrides = new Map(); // asset path → bytes | number (status)

  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const headers = { 'access-control-allow-origin': '*', 'cache-control': 'no-store' };
    if (url.pathname.startsWith('/wasm/')) {
      const path = decodeURIComponent(url.pathname.slice('/wasm/'.length));
      requests.push(path);
      const override = overrides.get(path);
      const body = override instanceof Uint8Array ? override : typeof override === 'number' ? null : files.get(path);
      if (!body) {
        res.writeHead(typeof override === 'number' ? override : 404, headers);
        res.end('not found');
        return;
      }
      res.writeHead(200, { ...headers, 'content-type': typeOf(path), 'content-length': body.length });
      res.end(Buffer.from(body));
      return;
    }
    res.writeHead(404, headers);
    res.end('not found');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;

  return {
    origin,
    base: `${origin}/wasm`,
    requests,
    files,
    override(path, answer) {
      if (answer === undefined) overrides.delete(path);
      else overrides.set(path, answer);
    },
    clearRequests() {
      requests.length = 0;
    },
    async close() {
      server.closeAllConnections?.();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}
