// The OpenAI Responses API as Codex CLI calls it: POST {base}/responses with "stream": true,
// answered as server-sent events (response.created, output items, response.completed).
// A shell step is an exec_command function call; Codex runs it and sends its output back
// in the next request, which takes the next step.
import { startWireMock, sseHead, sseEvent, jsonAnswer, holdThen } from './agent_wire_mock.mjs';

function usageOf(u) {
  return {
    input_tokens: u.input,
    input_tokens_details: { cached_tokens: u.cached },
    output_tokens: u.output,
    output_tokens_details: { reasoning_tokens: 0 },
    total_tokens: u.input + u.output,
  };
}

const responsesWire = {
  isTurn: (req) => req.method === 'POST' && /\/responses(\?|$)/.test(req.url),
  side(res) {
    jsonAnswer(res, 404, { error: { message: 'not here', type: 'invalid_request_error' } });
  },
  answer(res, step, ctx) {
    if (step.status) {
      jsonAnswer(res, step.status, { error: { message: step.message || 'Incorrect API key provided.', type: 'invalid_request_error', code: step.code || 'invalid_api_key' } });
      return;
    }
    const id = `resp_${ctx.n}`;
    sseHead(res);
    sseEvent(res, 'response.created', { type: 'response.created', response: { id } });
    let item;
    if (step.shell !== undefined) {
      item = { type: 'function_call', id: `fc_${ctx.n}`, call_id: `call_${ctx.n}`, name: 'exec_command', arguments: JSON.stringify({ cmd: step.shell }) };
    } else {
      item = { type: 'message', role: 'assistant', id: `msg_${ctx.n}`, content: [{ type: 'output_text', text: step.text, annotations: [] }] };
      sseEvent(res, 'response.output_item.added', { type: 'response.output_item.added', output_index: 0, item: { ...item, content: [] } });
      sseEvent(res, 'response.output_text.delta', { type: 'response.output_text.delta', item_id: item.id, output_index: 0, content_index: 0, delta: step.text });
    }
    sseEvent(res, 'response.output_item.done', { type: 'response.output_item.done', output_index: 0, item });
    holdThen(res, step, () => {
      sseEvent(res, 'response.completed', { type: 'response.completed', response: { id, usage: usageOf(ctx.usage) } });
      res.end();
    });
  },
};

export function startResponsesMock() {
  return startWireMock(responsesWire);
}

// The texts of the user messages of one Responses request, in order.
export function responsesUserTexts(body) {
  return (body?.input || []).filter((m) => m.role === 'user')
    .flatMap((m) => (m.content || []).map((c) => c.text || ''));
}
