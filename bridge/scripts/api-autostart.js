// Page API of the autostart facility, hung on the global API object when there is one.
(function () {
  'use strict';

  const api = window.__SHELL__;
  if (!api) {
    return;
  }
  const invoke = api.core.invoke;
  Object.defineProperty(api, 'autostart', {
    value: Object.freeze({
      enable: () => invoke('plugin:autostart|enable'),
      disable: () => invoke('plugin:autostart|disable'),
      isEnabled: () => invoke('plugin:autostart|is_enabled'),
    }),
  });
})();
