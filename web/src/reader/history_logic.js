// Back/forward stacks of jump positions {page, scrollTop, scrollLeft}, newest last.

export const BACK_LIMIT = 60;
export const SAME_SPOT_PX = 16;

// Pushes unless the newest back entry is within 16 px; the forward stack empties either way.
export function pushBack(backStack, forwardStack, entry) {
  const last = backStack[backStack.length - 1];
  if (!last || Math.abs(last.scrollTop - entry.scrollTop) > SAME_SPOT_PX) {
    backStack.push(entry);
    while (backStack.length > BACK_LIMIT) backStack.shift();
  }
  forwardStack.length = 0;
}

// Moves one step: the current position goes onto `to`, the newest of `from` is answered.
export function stepHistory(from, to, current) {
  if (!from.length) return null;
  to.push(current);
  return from.pop();
}

export function historyTooltips(backStack, forwardStack) {
  const b = backStack[backStack.length - 1];
  const f = forwardStack[forwardStack.length - 1];
  return {
    back: b ? `Jump Back to p. ${b.page} (Alt+Left)` : 'Jump Back (Alt+Left)',
    forward: f ? `Jump Forward to p. ${f.page} (Alt+Right)` : 'Jump Forward (Alt+Right)',
  };
}
