// External links (target "_blank", or clicked with Ctrl or Shift) go to the desktop's default
// application instead of a new webview window. The answer is not looked at.
(function () {
  'use strict';

  const externalProtocols = ['http:', 'https:', 'mailto:', 'tel:'];

  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) {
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
