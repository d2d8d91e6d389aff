// Marks the page as running inside the desktop shell and creates the bridge internals object.
(function () {
  'use strict';

  Object.defineProperty(window, 'isDesktopShell', { value: true });

  if (!window.__SHELL_INTERNALS__) {
    Object.defineProperty(window, '__SHELL_INTERNALS__', { value: { plugins: {} } });
  }
})();
