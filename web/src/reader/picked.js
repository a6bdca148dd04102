// A document the author picked (in the open dialog): the reader takes it, hands the comments
// the ones that came with it, shows it from the top of its first page and announces it
// (documentLoaded) as every document it shows.
import { callArea } from '../frame/areas.js';
import { loadPdfFromPath } from './viewer.js';

export async function openPickedDocument({ path, annotations } = {}) {
  if (Array.isArray(annotations)) callArea('comments', 'adoptAnnotations', annotations);
  if (path) await loadPdfFromPath(path, { initialPage: null, preserveScroll: false });
}
