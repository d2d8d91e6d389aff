// Page API of the notification facility, hung on the global API object when there is one.
(function () {
  'use strict';

  const api = window.__SHELL__;
  if (!api) {
    return;
  }
  const invoke = api.core.invoke;
  Object.defineProperty(api, 'notification', {
    value: Object.freeze({
      // Takes a title or an options object with at least a title.
      sendNotification: (options) =>
        invoke('plugin:notification|notify', {
          options: typeof options === 'string' ? { title: options } : options,
        }),
      requestPermission: () => invoke('plugin:notification|request_permission'),
      isPermissionGranted: () => invoke('plugin:notification|is_permission_granted'),
    }),
  });
})();
