// Binding a control once: wiring that runs again (a second init, markup put back by the live
// interface) must not stack a second handler on the same element.
export function bindOnce(el, type, fn) {
  if (!el) return false;
  const mark = `bound${type.charAt(0).toUpperCase()}${type.slice(1)}`;
  if (el.dataset[mark]) return false;
  el.addEventListener(type, fn);
  el.dataset[mark] = '1';
  return true;
}
