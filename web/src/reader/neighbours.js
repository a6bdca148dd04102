// Calls into the comment tools, which may register under either area name.
import { areas } from '../frame/areas.js';

export function callComments(fn, ...args) {
  for (const area of ['comments', 'reader']) {
    const f = areas[area] && areas[area][fn];
    if (typeof f === 'function') return f(...args);
  }
  return undefined;
}
