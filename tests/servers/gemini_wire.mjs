// The Gemini API as Gemini CLI calls it: POST {base}/v1beta/models/MODEL:streamGenerateContent
// ?alt=sse, answered as server-sent events of GenerateContentResponse chunks. A shell step is
// a run_shell_command function call; Gemini CLI runs it and sends the functionResponse in
// the next request, which takes the next step. Its other calls (generateContent for routing
// and checks, countTokens) are side requests.
import { startWireMock, sseHead, sseEvent, jsonAnswer, holdThen } from './agent_wire_mock.mjs';

const STATUS_NAMES = { 400: 'INVALID_ARGUMENT', 401: 'UNAUTHENTICATED', 403: 'PERMISSION_DENIED', 404: 'NOT_FOUND', 429: 'RESOURCE_EXHAUSTED', 500: 'INTERNAL', 503: 'UNAVAILABLE' };

function usageOf(u) {
  return { promptTokenCount: u.input, cachedContentTokenCount: u.cached, candidatesTokenCount: u.output, totalTokenCount: u.input + u.output };
}

function modelOf(url) {
  const m = /\/models\/([^:/?]+):/.exec(url);
  return m ? decodeURIComponent(m[1]) : 'gemini-mock';
}

const geminiWire = {
  isTurn: (req) => req.method === 'POST' && /:streamGenerateContent/.test(req.url),
  side(res, req) {
    if (/:countTokens/.test(req.url)) { jsonAnswer(res, 200, { totalTokens: 10 }); return; }
    if (/:generateContent/.test(req.url)) {
      // The model router asks how hard the request is: "simple" keeps the CLI's default model.
      const verdict = JSON.stringify({ complexity_reasoning: 'A small scripted test request.', complexity_score: 1 });
      jsonAnswer(res, 200, {
        candidates: [{ content: { role: 'model', parts: [{ text: verdict }] }, finishReason: 'STOP', index: 0 }],
        usageMetadata: usageOf({ input: 5, cached: 0, output: 1 }), modelVersion: modelOf(req.url),
      });
      return;
    }
    jsonAnswer(res, 404, { error: { code: 404, message: 'not here', status: 'NOT_FOUND' } });
  },
  answer(res, step, ctx) {
    if (step.status) {
      jsonAnswer(res, step.status, { error: { code: step.status, message: step.message || 'API key not valid. Please pass a valid API key.', status: STATUS_NAMES[step.status] || 'UNKNOWN' } });
      return;
    }
    const part = step.shell !== undefined
      ? { functionCall: { name: 'run_shell_command', args: { command: step.shell, description: 'Run the command' } } }
      : { text: step.text };
    sseHead(res);
    sseEvent(res, null, {
      candidates: [{ content: { role: 'model', parts: [part] }, finishReason: 'STOP', index: 0 }],
      usageMetadata: usageOf(ctx.usage),
      modelVersion: modelOf(ctx.url),
    });
    holdThen(res, step, () => res.end());
  },
};

export function startGeminiMock() {
  return startWireMock(geminiWire);
}
