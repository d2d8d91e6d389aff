// Path separators of this platform, for the page-side path helpers.
(function () {
  'use strict';

  Object.defineProperty(window.__SHELL_INTERNALS__.plugins, 'path', {
    value: { sep: '/', delimiter: ':' },
  });
})();
