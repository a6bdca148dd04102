// Shared steps of the reader's browser tests.
import { makeTempDir } from './harness.mjs';

export { makeTempDir };

// The reader alone in the work area, so the viewer has room.
export async function showOnlyPdfPane(page) {
  for (const id of ['btnPaneAi', 'btnPaneCode']) {
    if (await page.$eval(`#${id}`, (b) => b.classList.contains('active'))) await page.click(`#${id}`);
  }
}

// Opens a PDF the way a user types it: the sidebar's path box.
export async function openByPathBox(page, pdfPath) {
  await page.waitForFunction(() => globalThis.__TWV_APP_BOOTED__ === true);
  for (let i = 0; i < 3 && !(await page.isVisible('#tabFiles')); i += 1) {
    await page.click('#btnSidebar');
    await page.waitForTimeout(100);
  }
  await page.click('#tabFiles');
  await page.fill('#pathInput', pdfPath);
  await page.press('#pathInput', 'Enter');
}

export async function waitForDocument(page, name, pages) {
  await page.waitForFunction(([n, p]) => {
    const title = document.getElementById('docTitle');
    return title && title.textContent === n && document.getElementById('pageTotal').textContent === `/ ${p}`
      && document.querySelector('.page-shell canvas');
  }, [name, pages], { timeout: 20000 });
}

export function drawnPages(page) {
  return page.$$eval('.page-shell', (shells) => shells.filter((s) => {
    const c = s.querySelector('canvas');
    return c && c.width > 0;
  }).map((s) => Number(s.dataset.page)));
}

export function viewerScroll(page) {
  return page.$eval('#viewerWrap', (w) => w.scrollTop);
}

// The page under the viewer's top edge, how far into it the edge lies and its height (px).
export function spotUnderTop(page) {
  return page.evaluate(() => {
    const top = document.getElementById('viewerWrap').getBoundingClientRect().top;
    for (const shell of document.querySelectorAll('.page-shell')) {
      const r = shell.getBoundingClientRect();
      if (r.bottom > top) return { page: Number(shell.dataset.page), offset: top - r.top, height: r.height };
    }
    return null;
  });
}

// Every element around the viewer that is scrolled, and the window itself: none should be.
export function scrolledAncestors(page) {
  return page.evaluate(() => {
    const out = [];
    for (let el = document.getElementById('viewerWrap').parentElement; el; el = el.parentElement) {
      if (el.scrollTop || el.scrollLeft) out.push(`${el.id || el.tagName}: ${el.scrollTop}, ${el.scrollLeft}`);
    }
    if (window.scrollX || window.scrollY) out.push(`window: ${window.scrollY}, ${window.scrollX}`);
    return out;
  });
}

// An init script for the page: each pdf.js page the reader gets from a document is handed
// once to `onPage(page, pageNumber)`, which runs in the page (it may use its arguments and
// the page's globals only), e.g. to watch its drawing or its cleanups.
export function onEachPdfPage(onPage) {
  return `(() => {
  const onPage = ${onPage};
  const seen = new WeakSet();
  const spy = (doc) => {
    const getPage = doc.getPage.bind(doc);
    doc.getPage = async (n) => {
      const p = await getPage(n);
      if (!seen.has(p)) { seen.add(p); onPage(p, n); }
      return p;
    };
  };
  let lib;
  Object.defineProperty(globalThis, '__PDFJS__', {
    configurable: true,
    get: () => lib,
    set(v) {
      lib = { ...v, getDocument(src) { const task = v.getDocument(src); task.promise.then(spy, () => {}); return task; } };
    },
  });
})();`;
}
