// Page API of the window-state facility, hung on the global API object when there is one.
(function () {
  'use strict';

  const api = window.__SHELL__;
  if (!api) {
    return;
  }
  const invoke = api.core.invoke;
  Object.defineProperty(api, 'windowState', {
    value: Object.freeze({
      saveWindowState: (flags) => invoke('plugin:window-state|save_window_state', { flags }),
      restoreState: (label, flags) =>
        invoke('plugin:window-state|restore_state', { label, flags }),
    }),
  });
})();
