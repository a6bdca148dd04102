// Asks the back end whether a live interface folder stands in for the built-in page, as the
// head starts: the answer's round trip then runs while the style sheet, the font-stack trim
// and the body are read, not after them. The loader awaits __TWV_LIVE_CHECK__, which settles
// to { bundle } or { error } (never rejects), or is null when the page has no back end.
(function startLiveCheck(g) {
  'use strict';
  function findInvoke() {
    var api = g.__SHELL_API__;
    if (api && api.core && typeof api.core.invoke === 'function') return api.core.invoke.bind(api.core);
    if (api && typeof api.invoke === 'function') return api.invoke.bind(api);
    var internals = g.__SHELL_INTERNALS__;
    if (internals && typeof internals.invoke === 'function') return internals.invoke.bind(internals);
    return null;
  }
  var invoke = findInvoke();
  g.__TWV_LIVE_CHECK__ = invoke
    ? Promise.resolve().then(function () { return invoke('read_live_ui_bundle', {}); }).then(
      function (bundle) { return { bundle: bundle }; }, function (error) { return { error: error }; })
    : null;
})(globalThis);
