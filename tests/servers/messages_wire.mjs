// The Anthropic Messages API as Claude Code calls it: POST {base}/v1/messages with
// "stream": true, answered as server-sent events (message_start, content blocks,
// message_delta, message_stop). A shell step is a Bash tool_use block; Claude Code runs it
// and sends the tool_result in the next request, which takes the next step. Requests that
// offer no tools (titles, summaries, checks of its own) are side requests.
import { startWireMock, sseHead, sseEvent, jsonAnswer, holdThen } from './agent_wire_mock.mjs';

const ERROR_TYPES = { 400: 'invalid_request_error', 401: 'authentication_error', 403: 'permission_error', 404: 'not_found_error', 429: 'rate_limit_error', 500: 'api_error', 529: 'overloaded_error' };

function streamMessage(res, model, blocks, stopReason, u, holdMs = 0) {
  sseHead(res);
  sseEvent(res, 'message_start', {
    type: 'message_start',
    message: {
      id: `msg_${Math.random().toString(16).slice(2, 10)}`, type: 'message', role: 'assistant', model, content: [],
      stop_reason: null, stop_sequence: null,
      usage: { input_tokens: u.input - u.cached, cache_creation_input_tokens: 0, cache_read_input_tokens: u.cached, output_tokens: 1 },
    },
  });
  blocks.forEach((block, index) => {
    if (block.type === 'text') {
      sseEvent(res, 'content_block_start', { type: 'content_block_start', index, content_block: { type: 'text', text: '' } });
      sseEvent(res, 'content_block_delta', { type: 'content_block_delta', index, delta: { type: 'text_delta', text: block.text } });
    } else {
      sseEvent(res, 'content_block_start', { type: 'content_block_start', index, content_block: { type: 'tool_use', id: block.id, name: block.name, input: {} } });
      sseEvent(res, 'content_block_delta', { type: 'content_block_delta', index, delta: { type: 'input_json_delta', partial_json: JSON.stringify(block.input) } });
    }
    sseEvent(res, 'content_block_stop', { type: 'content_block_stop', index });
  });
  holdThen(res, { holdMs }, () => {
    sseEvent(res, 'message_delta', { type: 'message_delta', delta: { stop_reason: stopReason, stop_sequence: null }, usage: { output_tokens: u.output } });
    sseEvent(res, 'message_stop', { type: 'message_stop' });
    res.end();
  });
}

const messagesWire = {
  isTurn: (req, body) => req.method === 'POST' && /\/v1\/messages(\?|$)/.test(req.url)
    && Array.isArray(body?.tools) && body.tools.length > 0,
  side(res, req, body) {
    if (req.method === 'POST' && /\/v1\/messages(\?|$)/.test(req.url)) {
      if (body?.stream) streamMessage(res, body.model || 'claude-mock', [{ type: 'text', text: 'ok' }], 'end_turn', { input: 5, cached: 0, output: 1 });
      else jsonAnswer(res, 200, { id: 'msg_side', type: 'message', role: 'assistant', model: body?.model || 'claude-mock', content: [{ type: 'text', text: 'ok' }], stop_reason: 'end_turn', stop_sequence: null, usage: { input_tokens: 5, output_tokens: 1 } });
      return;
    }
    if (/count_tokens/.test(req.url)) { jsonAnswer(res, 200, { input_tokens: 10 }); return; }
    res.writeHead(req.method === 'HEAD' ? 200 : 404).end();
  },
  answer(res, step, ctx) {
    if (step.status) {
      jsonAnswer(res, step.status, { type: 'error', error: { type: ERROR_TYPES[step.status] || 'api_error', message: step.message || 'invalid x-api-key' } });
      return;
    }
    const model = ctx.body?.model || 'claude-mock';
    if (step.shell !== undefined) {
      streamMessage(res, model, [{ type: 'tool_use', id: `toolu_${ctx.n}`, name: 'Bash', input: { command: step.shell, description: 'Run the command' } }], 'tool_use', ctx.usage);
    } else {
      streamMessage(res, model, [{ type: 'text', text: step.text }], 'end_turn', ctx.usage, step.holdMs);
    }
  },
};

export function startMessagesMock() {
  return startWireMock(messagesWire);
}
