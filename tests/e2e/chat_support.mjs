// What the chat pane's browser tests share: sending a message, waiting for its turn to end,
// and switching the theme.

// The send button comes back before the poll tick that saw the finish has redrawn the
// conversation; a test that reads or selects the reply waits for the list to stay still.
export async function waitForTurnEnd(page) {
  await page.waitForFunction(() => {
    const send = document.getElementById('btnSendAiChat');
    return send && !send.hidden && send.textContent === 'Send' && !document.querySelector('.ai-msg.running');
  }, null, { timeout: 20000 });
  await page.evaluate(() => new Promise((resolve) => {
    const list = document.getElementById('aiChatMessages');
    let timer;
    const observer = new MutationObserver(() => { clearTimeout(timer); timer = setTimeout(done, 300); });
    function done() { observer.disconnect(); resolve(); }
    observer.observe(list, { subtree: true, childList: true, characterData: true, attributes: true });
    timer = setTimeout(done, 300);
  }));
}

export async function sendChatText(page, text) {
  await page.fill('#aiChatInput', text);
  await page.press('#aiChatInput', 'Enter');
}

export async function useTheme(page, theme) {
  await page.evaluate((t) => {
    const sel = document.getElementById('appThemeSelect');
    sel.value = t;
    sel.dispatchEvent(new Event('change'));
  }, theme);
  await page.waitForFunction((t) => document.documentElement.getAttribute('data-theme') === t, theme);
}
