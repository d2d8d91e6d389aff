// External links (target "_blank", or clicked with Ctrl or Shift) go to the desktop's default
// application instead of a new webview window. A local page asks the opener facility; the answer
// is not looked at. On any other page the click is left to the engine: the shell opens such a
// link itself when the engine reports it as clicked by the user, which no script can fake.
(function () {
  'use strict';

  const externalProtocols = ['http:', 'https:', 'mailto:', 'tel:'];
  const localPage = window.location.protocol === 'shell:' && window.location.hostname === 'localhost';

  window.addEventListener('click', (event) => {
    if (!localPage || event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) {
      return;
    }
    const anchor = event.composedPath().find((node) => node instanceof HTMLAnchorElement);
    if (!anchor || !anchor.href) {
      return;
    }
    if (anchor.target !== '_blank' && !event.ctrlKey && !event.shiftKey) {
      return;
    }
    let url;
    try {
      url = new URL(anchor.href);
    } catch (_) {
      return;
    }
    if (url.origin === window.location.origin || !externalProtocols.includes(url.protocol)) {
      return;
    }
    event.preventDefault();
    window.__SHELL_INTERNALS__.invoke('plugin:opener|open_url', { url: url.href }).catch(() => {});
  });
})();
