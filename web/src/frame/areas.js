// Each page area (reader, editor, comments, chat, texengine, ...) registers its commands here
// when its module loads. Areas call each other's commands through this table, so an area
// that is absent from a build is a plain no-op instead of a broken import. The commands an
// area answers to are declared in area_contracts.js: registering or calling a name that is
// not declared there throws, so a typo fails loudly instead of doing nothing.
import { AREA_CONTRACTS } from './area_contracts.js';

export const areas = Object.fromEntries(Object.keys(AREA_CONTRACTS).map((name) => [name, {}]));

function declared(area, name) {
  const c = AREA_CONTRACTS[area];
  return !!c && (c.commands.includes(name) || (c.data || []).includes(name));
}

// Registers `entries` (name -> function or declared value) under the area's own name.
export function registerArea(area, entries) {
  if (!AREA_CONTRACTS[area]) throw new Error(`Unknown page area: ${area}`);
  for (const name of Object.keys(entries)) {
    if (!declared(area, name)) throw new Error(`${area}.${name} is not in the area contracts`);
  }
  Object.assign(areas[area], entries);
  return areas[area];
}

// Calls areas[area][fn](...args) when that area registered it; otherwise returns undefined.
export function callArea(area, fn, ...args) {
  if (!declared(area, fn)) throw new Error(`${area}.${fn} is not in the area contracts`);
  const f = areas[area] && areas[area][fn];
  return typeof f === 'function' ? f(...args) : undefined;
}

// Whether the area has registered `fn` (an absent area answers false).
export function hasCommand(area, fn) {
  if (!declared(area, fn)) throw new Error(`${area}.${fn} is not in the area contracts`);
  return !!areas[area] && typeof areas[area][fn] === 'function';
}
