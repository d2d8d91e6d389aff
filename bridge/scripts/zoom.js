// Keyboard and Ctrl+wheel zoom for the webview.
(function () {
  'use strict';

  const step = 0.2;
  const minimum = 0.2;
  const maximum = 10;
  let level = 1;

  function setLevel(next) {
    // Rounded to tenths so that repeated steps do not drift.
    level = Math.min(maximum, Math.max(minimum, Math.round(next * 10) / 10));
    window.__SHELL_INTERNALS__
      .invoke('plugin:webview|set_webview_zoom', { value: level })
      .catch(() => {});
  }

  window.addEventListener('keydown', (event) => {
    if (!event.ctrlKey) {
      return;
    }
    if (event.key === '-') {
      setLevel(level - step);
    } else if (event.key === '=' || event.key === '+') {
      setLevel(level + step);
    } else if (event.key === '0') {
      setLevel(1);
    }
  });

  window.addEventListener(
    'wheel',
    (event) => {
      if (!event.ctrlKey) {
        return;
      }
      event.preventDefault();
      setLevel(event.deltaY < 0 ? level + step : level - step);
    },
    { passive: false },
  );
})();
