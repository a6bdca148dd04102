// The page's one App instance: every area calls its tools through it.
import { App } from './state.js';
import { ShellBridgeApp } from './bridge.js';

export const APP_INFO = Object.freeze({ name: 'Tavrin', version: '1.1.0' });

const AppClass = App || ShellBridgeApp;
export const app = new AppClass({ ...APP_INFO }, {});

app.ontoolinput = (input) => {
  const p = input && input.arguments && input.arguments.path;
  const file = p ? String(p).split(/[\\/]/).pop() : '';
  if (globalThis.document) globalThis.document.title = `Loading ${file}...`;
};

// Calls a tool and answers its ToolResult unchanged; rejects only when the shell refuses.
export function callTool(name, args = {}) {
  return app.callServerTool({ name, arguments: args });
}

// The structured answer of a ToolResult, or null when there is none.
export function toolData(result) {
  return (result && result.structuredContent) || null;
}

// The error text of a failed ToolResult, or '' when it succeeded. A result has failed when
// it carries isError or when its structured part names an error (some tools answer a bare
// {structuredContent: {error}} without isError).
export function toolError(result) {
  if (!result) return 'No answer from the back end';
  const sc = result.structuredContent;
  const own = sc && typeof sc.error === 'string' ? sc.error : '';
  if (own) return own;
  if (!result.isError) return '';
  const c = Array.isArray(result.content) ? result.content.find((x) => x && typeof x.text === 'string') : null;
  return (c && c.text) || 'Tool failed';
}

// callTool plus the unwrap most call sites want: resolves to {ok, data, error}, never rejects.
export async function callToolSafe(name, args = {}) {
  try {
    const r = await callTool(name, args);
    const error = toolError(r);
    return { ok: !error, data: toolData(r), error, result: r };
  } catch (e) {
    return { ok: false, data: null, error: String((e && e.message) || e), result: null };
  }
}
