// Each page area (reader, editor, comments, chat, texengine, ...) registers its entry points
// here when its module loads. The frame and the other areas call across areas through this
// table, so an area that is absent from a build is a plain no-op instead of a broken import.
export const areas = {
  reader: {},
  editor: {},
  comments: {},
  chat: {},
  texengine: {},
  collab: {},
  styles: {},
  ai: {},
};

// Calls areas[area][fn](...args) when that area registered it; otherwise returns undefined.
export function callArea(area, fn, ...args) {
  const f = areas[area] && areas[area][fn];
  return typeof f === 'function' ? f(...args) : undefined;
}
