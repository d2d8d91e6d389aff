// Which window and webview this page lives in.
(function () {
  'use strict';

  Object.defineProperty(window.__SHELL_INTERNALS__, 'metadata', {
    value: {
      currentWindow: { label: __KB_WINDOW_LABEL__ },
      currentWebview: { label: __KB_WEBVIEW_LABEL__ },
    },
  });
})();
