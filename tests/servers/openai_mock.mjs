// A loopback stand-in for an OpenAI-compatible chat service, for browser tests that run AI
// jobs: each POST takes the next scripted reply ({content, delayMs}) and answers in the
// service's own response shape. `requests` keeps the parsed bodies in arrival order.
import http from 'node:http';

export async function startOpenAiMock() {
  const replies = [];
  const requests = [];
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (d) => { body += d; });
    req.on('end', () => {
      try { requests.push(JSON.parse(body)); } catch (_) { requests.push(body); }
      const next = replies.shift() || { content: '' };
      const send = () => {
        if (res.destroyed) return;
        res.writeHead(next.status || 200, { 'content-type': 'application/json' });
        res.end(JSON.stringify({
          id: 'chatcmpl-mock', object: 'chat.completion', model: 'mock-model',
          choices: [{ index: 0, message: { role: 'assistant', content: next.content }, finish_reason: 'stop' }],
        }));
      };
      if (next.delayMs) setTimeout(send, next.delayMs); else send();
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    baseUrl: `http://127.0.0.1:${port}/v1`,
    requests,
    // Queues the replies the next requests get, in order.
    reply(...items) { replies.push(...items); },
    close() { return new Promise((resolve) => { server.closeAllConnections?.(); server.close(() => resolve()); }); },
  };
}
