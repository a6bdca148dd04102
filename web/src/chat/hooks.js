// The pane's modules redraw each other's parts; index.js fills this table once, so that no
// module imports another back (the page keeps no import circles).
export const pane = {
  renderAiChatMessages() {},
  renderAiQuoteChips() {},
  renderAiThreadList() {},
  renderAiAttachBar() {},
  startPollingStandaloneAiJob() {},
  triggerStandaloneAiEdit() {},
  loadAiChatHistory() {},
};
