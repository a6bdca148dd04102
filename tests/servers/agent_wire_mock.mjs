// The loopback stand-in behind the real agent command lines: one HTTP server on 127.0.0.1 that
// records every request and answers each model turn from a queue of scripted steps, in the
// wire format of one provider (see responses_wire.mjs, messages_wire.mjs, gemini_wire.mjs).
//
// A step is one answer to one model request:
//   { text: 'reply' }                    the model's final reply
//   { shell: 'cmd' }                     the model asks the agent to run a shell command
//   { status: 401, message: '...' }      an error answer in the provider's own error shape
//   { delayMs: N }                       added to any of the above: wait before answering
//   { text, holdMs: N }                  the reply's text at once, the answer's end N ms later
//   { usage: { input, cached, output } } token counts of the answer (defaults are small)
// A model request with no step left gets the text "(no scripted reply)" and is counted in
// `unscripted`, so a test can tell that the agent asked for more than it was given.
import http from 'node:http';

// Runs `finish` (the answer's closing events and its end) now, or `step.holdMs` later when
// the client is still there; a hold keeps neither the server nor the test process alive.
export function holdThen(res, step, finish) {
  if (!step.holdMs) return finish();
  setTimeout(() => { if (!res.destroyed) finish(); }, step.holdMs).unref();
}

export const UNSCRIPTED_TEXT = '(no scripted reply)';

const DEFAULT_USAGE = { input: 120, cached: 20, output: 12 };

// `wire` gives the format: {
//   isTurn(req, body): does this request take a scripted step (else it is a side request),
//   answer(res, step, ctx): writes the step in the provider's format (ctx: {n, body, url}),
//   side(res, req, body): answers a side request (title, routing, token count, probe),
// }
export async function startWireMock(wire) {
  const requests = [];
  const queue = [];
  const state = { turns: 0, unscripted: 0 };
  const waiters = [];

  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (d) => chunks.push(d));
    req.on('end', () => {
      const raw = Buffer.concat(chunks).toString('utf8');
      let body = null;
      try { body = raw ? JSON.parse(raw) : null; } catch (_) { body = null; }
      const turn = wire.isTurn(req, body);
      const record = { method: req.method, url: req.url, headers: req.headers, body, turn, at: Date.now() };
      requests.push(record);
      if (!turn) {
        wire.side(res, req, body);
        return;
      }
      state.turns += 1;
      let step = queue.shift();
      if (!step) {
        state.unscripted += 1;
        step = { text: UNSCRIPTED_TEXT };
      }
      record.step = step;
      for (const w of waiters.splice(0)) w();
      const ctx = { n: state.turns, body, url: req.url, usage: { ...DEFAULT_USAGE, ...(step.usage || {}) } };
      const go = () => {
        if (res.destroyed) return;
        try {
          wire.answer(res, step, ctx);
        } catch (e) {
          res.writeHead(500).end(String(e));
        }
      };
      if (step.delayMs) setTimeout(go, step.delayMs); else go();
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const port = server.address().port;
  return {
    port,
    origin: `http://127.0.0.1:${port}`,
    requests,
    // The model requests only, in arrival order.
    turnRequests: () => requests.filter((r) => r.turn),
    get unscripted() { return state.unscripted; },
    // Queues the steps of the next model requests, in order.
    script(...steps) { queue.push(...steps); },
    pending: () => queue.length,
    // Drops the steps left over from an earlier turn (one that was stopped, say).
    clearScript() { queue.length = 0; },
    // Resolves once `n` model requests have arrived.
    async waitForTurns(n, timeoutMs = 60000) {
      const deadline = Date.now() + timeoutMs;
      while (state.turns < n) {
        if (Date.now() > deadline) throw new Error(`only ${state.turns} of ${n} model requests arrived`);
        await new Promise((resolve) => {
          waiters.push(resolve);
          setTimeout(resolve, 200);
        });
      }
    },
    close() {
      return new Promise((resolve) => {
        server.closeAllConnections?.();
        server.close(() => resolve());
      });
    },
  };
}

// Server-sent events: each event as "event: NAME" (when named) and one "data:" line.
export function sseHead(res) {
  res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache', connection: 'keep-alive' });
}

export function sseEvent(res, name, data) {
  res.write(`${name ? `event: ${name}\n` : ''}data: ${JSON.stringify(data)}\n\n`);
}

export function jsonAnswer(res, status, doc) {
  res.writeHead(status, { 'content-type': 'application/json' });
  res.end(JSON.stringify(doc));
}
