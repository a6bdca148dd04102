// Every control of the title bar and the pane bars stays reachable in every mode at the
// window sizes an author uses, checked on a real project in the real page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { screenshot } from './harness.mjs';
import { makeProject, openProject } from './editor_support.mjs';
import { clippedControls, TOOLBARS } from './ui_audit.mjs';

let rig;
before(async () => { rig = await openProject(makeProject()); });
after(async () => { if (rig) await rig.close(); });

test('the clipping check finds a control cut by its bar, one pushed out of the window and one covered', async () => {
  const page = await rig.context.newPage();
  try {
    await page.setViewportSize({ width: 400, height: 200 });
    await page.setContent(`<body style="margin:0">
      <div class="bar" style="display:flex;width:200px;overflow:hidden">
        <button id="fits" style="width:60px;flex-shrink:0">a</button><button id="cut" style="width:180px;flex-shrink:0">b</button>
        <button id="out" style="width:90px;flex-shrink:0">c</button><span style="display:none"><button id="inClosedMenu">d</button></span>
      </div>
      <div class="bar2" style="margin-left:350px;width:200px"><button id="offWindow" style="width:100px">e</button></div>
      <div class="bar3" style="position:relative"><button id="covered" style="width:80px">f</button><button id="beside" style="width:80px">g</button>
        <div style="position:absolute;left:0;top:0;width:82px;height:40px;background:red"></div></div></body>`);
    const found = await page.evaluate(clippedControls, ['.bar', '.bar2', '.bar3']);
    assert.deepEqual(found.map((c) => c.id).sort(), ['covered', 'cut', 'offWindow', 'out']);
    assert.equal(found.find((c) => c.id === 'out').visible, 0);
    assert.ok(found.find((c) => c.id === 'cut').visible > 0 && found.find((c) => c.id === 'cut').visible < 1);
  } finally {
    await page.close();
  }
});

test('no control of any bar is clipped or covered at 1024×700, 1380×880 and 1600×1000, in every mode', async () => {
  const { page } = rig;
  if (await page.locator('#sidebar').evaluate((el) => el.classList.contains('collapsed'))) await page.click('#btnSidebar');
  await page.click('#btnToggleLogs');
  await page.waitForSelector('#compileLogDrawer.visible');
  const problems = [];
  for (const mode of ['ai_auto', 'latex', 'read', 'ai_suggest']) {
    await page.selectOption('#workspaceModeSelect', mode);
    for (const [width, height] of [[1024, 700], [1380, 880], [1600, 1000]]) {
      await page.setViewportSize({ width, height });
      // Layout follows the resize on the next frames (fit width, drawers).
      await page.waitForTimeout(300);
      const found = await page.evaluate(clippedControls, TOOLBARS);
      for (const c of found) problems.push(`${mode} ${width}x${height}: ${c.id || c.text} in ${c.bar} (${c.visible} seen${c.coveredBy ? `, under ${c.coveredBy}` : ''})`);
      if (mode === 'ai_auto' || mode === 'read') await screenshot(page, `toolbars-${mode}-${width}`);
    }
  }
  assert.deepEqual(problems, []);
});
