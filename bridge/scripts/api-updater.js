// Page API of the updater facility, hung on the global API object when there is one.
(function () {
  'use strict';

  const api = window.__SHELL__;
  if (!api) {
    return;
  }
  const invoke = api.core.invoke;
  Object.defineProperty(api, 'updater', {
    value: Object.freeze({
      check: (options = {}) => invoke('plugin:updater|check', { ...options }),
    }),
  });
})();
