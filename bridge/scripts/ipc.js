// window.ipc: the page's line to the shell's script-message handler "ipc".
// The handler is taken at document start, before page code could wrap it, because the
// post-message transport passes the invoke key through it.
(function () {
  'use strict';

  function currentHandler() {
    return window.webkit.messageHandlers.ipc;
  }

  let send = null;
  try {
    const handler = currentHandler();
    send = handler.postMessage.bind(handler);
  } catch (_) {
    // Not registered yet: look it up on every call instead.
  }

  Object.defineProperty(window, 'ipc', {
    value: Object.freeze({
      postMessage(text) {
        if (send) {
          send(text);
        } else {
          currentHandler().postMessage(text);
        }
      },
    }),
  });
})();
