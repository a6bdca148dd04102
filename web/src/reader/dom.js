// A small element builder: text always goes in as text, never as markup.
export function h(tag, attrs = {}, children = []) {
  const el = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (v === undefined || v === null) continue;
    if (k === 'text') el.textContent = v;
    else if (k === 'className') el.className = v;
    else el.setAttribute(k, v);
  }
  for (const c of children) if (c) el.appendChild(c);
  return el;
}

// Runs `fn` once, after the next frame has been painted; within `ms` anyway, since a hidden
// view may paint none.
export function afterPaint(fn, ms = 100) {
  let done = false;
  const go = () => {
    if (done) return;
    done = true;
    fn();
  };
  (globalThis.requestAnimationFrame || ((cb) => setTimeout(cb, 16)))(() => setTimeout(go, 0));
  setTimeout(go, ms);
}
