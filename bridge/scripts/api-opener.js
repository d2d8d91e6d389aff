// Page API of the opener facility, hung on the global API object when there is one.
(function () {
  'use strict';

  const api = window.__SHELL__;
  if (!api) {
    return;
  }
  const invoke = api.core.invoke;
  Object.defineProperty(api, 'opener', {
    value: Object.freeze({
      openUrl: (url, openWith) => invoke('plugin:opener|open_url', { url, with: openWith }),
      revealItemInDir: (paths) =>
        invoke('plugin:opener|reveal_item_in_dir', {
          paths: Array.isArray(paths) ? paths : [paths],
        }),
    }),
  });
})();
