// The page loader, the last block of the head: takes the live interface folder's style,
// body and script when the back end offers them, else starts the built-in page script.
const findInvoke = () => {
  const api = globalThis.__SHELL_API__;
  if (api && api.core && typeof api.core.invoke === 'function') return api.core.invoke.bind(api.core);
  if (api && typeof api.invoke === 'function') return api.invoke.bind(api);
  const internals = globalThis.__SHELL_INTERNALS__;
  if (internals && typeof internals.invoke === 'function') return internals.invoke.bind(internals);
  return null;
};

const invoke = findInvoke();
let usedLive = false;
if (invoke) {
  try {
    const bundle = await invoke('read_live_ui_bundle', {});
    if (bundle && bundle.live === true && typeof bundle.js === 'string') {
      const style = document.getElementById('twvAppStyle');
      if (style && typeof bundle.css === 'string') style.textContent = bundle.css;
      if (typeof bundle.body === 'string') document.body.innerHTML = bundle.body;
      globalThis.__TWV_LIVE_UI__ = true;
      globalThis.__TWV_LIVE_UI_DIR__ = bundle.dir || '';
      const url = URL.createObjectURL(new Blob([bundle.js], { type: 'text/javascript' }));
      try {
        await import(url);
      } finally {
        URL.revokeObjectURL(url);
      }
      usedLive = true;
    }
  } catch (e) {
    console.warn('[twv] live UI override check failed, falling back to embedded bundle:', e);
  }
}
if (!usedLive) await import('./app.embedded.js');
