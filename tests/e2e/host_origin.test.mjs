// The test host's /invoke/ serves only the host's own pages: another page in the same browser,
// on another loopback port, cannot change anything through it, however it posts.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { startHost, launchBrowser, openPage } from './harness.mjs';

let host, browser, foreign;
after(async () => {
  if (browser) await browser.close();
  if (host) await host.stop();
  if (foreign) foreign.close();
});

// The page another site would serve: three ways to post a command without the host's leave.
function foreignPage(invokeUrl) {
  const call = (size) => JSON.stringify({ name: 'save_editor_prefs', arguments: { fontSize: size } });
  // A text/plain form whose one field spells a JSON body: {"name": ..., "pad":"="}.
  const formName = call(33).slice(0, -1) + ',"pad":"';
  return `<!doctype html><html><body>
    <iframe name="sink"></iframe>
    <form id="f" method="POST" enctype="text/plain" target="sink" action="${invokeUrl}">
      <input type="hidden" name='${formName.replace(/'/g, '&#39;')}' value='"}'>
    </form>
    <script>
      window.results = {};
      (async () => {
        const url = ${JSON.stringify(invokeUrl)};
        try {
          await fetch(url, { method: 'POST', mode: 'no-cors', headers: { 'content-type': 'text/plain' }, body: ${JSON.stringify(call(31))} });
          window.results.noCors = 'sent';
        } catch (e) { window.results.noCors = 'rejected'; }
        try {
          const r = await fetch(url, { method: 'POST', headers: { 'content-type': 'application/json' }, body: ${JSON.stringify(call(32))} });
          window.results.cors = 'status ' + r.status;
        } catch (e) { window.results.cors = 'rejected'; }
        document.getElementById('f').submit();
        window.results.form = 'submitted';
      })();
    </script></body></html>`;
}

test('a page on another loopback port changes nothing through /invoke/; the host\'s own page does', async () => {
  host = await startHost();
  const invokeUrl = `${host.url}/invoke/dispatch_tool`;
  foreign = http.createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end(foreignPage(invokeUrl));
  });
  await new Promise((r) => foreign.listen(0, '127.0.0.1', r));
  browser = await launchBrowser();
  const page = await browser.context.newPage();
  const statuses = [];
  page.on('response', (r) => { if (r.url() === invokeUrl) statuses.push([r.request().method(), r.status()]); });
  await page.goto(`http://127.0.0.1:${foreign.address().port}/`);
  await page.waitForFunction(() => window.results && window.results.form === 'submitted' && window.results.cors);
  // The no-cors post and the form's post reach the host; their answers come back as they land.
  const posts = () => statuses.filter(([method]) => method === 'POST');
  for (let i = 0; i < 100 && posts().length < 2; i++) await new Promise((r) => setTimeout(r, 100));
  const results = await page.evaluate(() => window.results);
  assert.equal(results.cors, 'rejected', 'a JSON post from another origin needs a preflight that is never granted');
  // The posts that did reach the host were refused there.
  assert.ok(posts().length >= 2, JSON.stringify(statuses));
  for (const [, status] of posts()) assert.equal(status, 403, JSON.stringify(statuses));
  assert.equal(host.readState(), null, 'no preferences were saved');

  const own = await openPage(browser.context, host);
  const answer = await own.evaluate(() => window.__SHELL_API__.invoke('dispatch_tool', { name: 'save_editor_prefs', arguments: { fontSize: 21 } }));
  assert.equal(answer.structuredContent.editorPrefs.fontSize, 21);
  assert.equal(host.readState().editor_prefs.fontSize, 21);
});
