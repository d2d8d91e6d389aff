// Elements marked with data-shell-drag-region move the window; a double click toggles maximise.
(function () {
  'use strict';

  const attribute = 'data-shell-drag-region';

  document.addEventListener('mousedown', (event) => {
    const target = event.target;
    if (event.button !== 0 || !(target instanceof Element) || !target.hasAttribute(attribute)) {
      return;
    }
    if (target.getAttribute(attribute) === 'false') {
      return;
    }
    event.preventDefault();
    const command = event.detail === 2 ? 'internal_toggle_maximize' : 'start_dragging';
    window.__SHELL_INTERNALS__.invoke(`plugin:window|${command}`).catch(() => {});
  });
})();
