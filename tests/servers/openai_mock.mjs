// A loopback stand-in for an OpenAI-compatible chat-completions service: it records every
// request and answers from a queue of scripted replies ({text or content, delayMs, status}),
// else echoes the last user text, in the service's own response shape.
import http from 'node:http';

export async function startOpenAiMock() {
  const requests = [];
  const queue = [];
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (d) => { body += d; });
    req.on('end', () => {
      let json = {};
      try { json = JSON.parse(body || '{}'); } catch (_) { json = {}; }
      requests.push({ url: req.url, auth: req.headers.authorization || '', body: json });
      if (!req.url.endsWith('/chat/completions')) {
        res.writeHead(404).end();
        return;
      }
      const next = queue.shift() || {};
      const last = (json.messages || []).at(-1);
      const userText = Array.isArray(last?.content) ? last.content.map((c) => c.text || '').join('') : String(last?.content || '');
      const text = next.text ?? next.content ?? `Echo: ${userText.slice(-80)}`;
      setTimeout(() => {
        if (res.destroyed) return;
        res.writeHead(next.status || 200, { 'content-type': 'application/json' });
        res.end(JSON.stringify({
          id: 'cmpl-mock', object: 'chat.completion', model: json.model || 'mock',
          choices: [{ index: 0, message: { role: 'assistant', content: text }, finish_reason: 'stop' }],
          usage: { prompt_tokens: 12, completion_tokens: 7, total_tokens: 19 },
        }));
      }, next.delayMs || 0);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}/v1`;
  const script = (...replies) => { queue.push(...replies); };
  return {
    url,
    baseUrl: url,
    // Every request: {url, auth, body}, in arrival order.
    requests,
    // Queues the replies of the next calls, in order.
    script,
    reply: script,
    // The user prompt of the last call (its text parts joined).
    lastPrompt() {
      const last = requests.filter((r) => r.url.endsWith('/chat/completions')).at(-1);
      const m = last && (last.body.messages || []).at(-1);
      return m ? (Array.isArray(m.content) ? m.content.map((c) => c.text || '').join('') : String(m.content)) : '';
    },
    close() { return new Promise((resolve) => { server.closeAllConnections?.(); server.close(() => resolve()); }); },
  };
}
