// window.__SHELL__: the page-side library over the bridge. Every call that reaches the shell
// goes through the bridge internals object's invoke (or a handler installed by mocks).
(function () {
  'use strict';

  const internals = window.__SHELL_INTERNALS__;
  let mockHandler = null;

  function invoke(...callArgs) {
    if (mockHandler) {
      const handler = mockHandler;
      return new Promise((resolve) => resolve(handler(...callArgs)));
    }
    return internals.invoke(...callArgs);
  }

  function command(name, args) {
    return invoke(name, args);
  }

  function currentWindowLabel() {
    return internals.metadata.currentWindow.label;
  }

  function currentWebviewLabel() {
    return internals.metadata.currentWebview.label;
  }

  const app = {
    getName: () => command('plugin:app|name'),
    getVersion: () => command('plugin:app|version'),
    getIdentifier: () => command('plugin:app|identifier'),
    getBundleType: () => command('plugin:app|bundle_type'),
    getShellVersion: () => command('plugin:app|shell_version'),
  };

  const core = {
    invoke,
    transformCallback: (callback, once) => internals.transformCallback(callback, once),
    convertFileSrc: (path, protocol) => internals.convertFileSrc(path, protocol),
    isDesktopShell: () => window.isDesktopShell === true,
  };

  // Sizes ({width, height}) and positions ({x, y}) between logical and physical pixels.
  function scaled(value, factor) {
    const out = {};
    for (const [name, member] of Object.entries(value)) {
      out[name] = typeof member === 'number' ? member * factor : member;
    }
    return out;
  }

  const dpi = {
    toPhysical: (logical, scaleFactor) => scaled(logical, scaleFactor),
    toLogical: (physical, scaleFactor) => scaled(physical, 1 / scaleFactor),
  };

  // Resolves to a function that removes the listener again.
  function listen(event, handler) {
    const handlerId = internals.transformCallback(handler);
    const args = { event, handler: handlerId };
    return command('plugin:event|listen', args).then(
      (eventId) => () => {
        window.__SHELL_EVENT_PLUGIN_INTERNALS__.unregisterListener(event, eventId);
        internals.unregisterCallback(handlerId);
        return command('plugin:event|unlisten', { event, eventId });
      },
      (failure) => {
        internals.unregisterCallback(handlerId);
        throw failure;
      },
    );
  }

  function once(event, handler) {
    let fired = false;
    const ready = listen(event, (eventData) => {
      if (fired) {
        return;
      }
      fired = true;
      ready.then((remove) => remove());
      handler(eventData);
    });
    return ready;
  }

  const event = {
    listen,
    once,
    emit: (name, payload) => command('plugin:event|emit', { event: name, payload }),
    emitTo: (target, name, payload) =>
      command('plugin:event|emit_to', { target, event: name, payload }),
  };

  const image = {
    fromBytes: (bytes) => command('plugin:image|from_bytes', { bytes: Array.from(bytes) }),
    fromPath: (path) => command('plugin:image|from_path', { path }),
    size: (rid) => command('plugin:image|size', { rid }),
    rgba: (rid) => command('plugin:image|rgba', { rid }),
  };

  const menu = {
    create: (options = {}) => command('plugin:menu|new', { options }),
    items: (rid) => command('plugin:menu|items', { rid }),
    popup: (rid, at) => command('plugin:menu|popup', { rid, window: currentWindowLabel(), at }),
  };

  const mocks = {
    // Answers every call of this library with handler(cmd, args, options) instead of the shell.
    setHandler: (handler) => {
      mockHandler = handler;
    },
    reset: () => {
      mockHandler = null;
    },
  };

  const pathSeparators = internals.plugins.path || { sep: '/', delimiter: ':' };

  const path = {
    sep: pathSeparators.sep,
    delimiter: pathSeparators.delimiter,
    join: (...paths) => command('plugin:path|join', { paths }),
    normalize: (path) => command('plugin:path|normalize', { path }),
    resolve: (...paths) => command('plugin:path|resolve', { paths }),
    dirname: (path) => command('plugin:path|dirname', { path }),
    basename: (path, ext) => command('plugin:path|basename', { path, ext }),
    extname: (path) => command('plugin:path|extname', { path }),
    isAbsolute: (path) => command('plugin:path|is_absolute', { path }),
    resolveDirectory: (directory, path) =>
      command('plugin:path|resolve_directory', { directory, path }),
  };

  const tray = {
    create: (options = {}) => command('plugin:tray|new', { options }),
    getById: (id) => command('plugin:tray|get_by_id', { id }),
    removeById: (id) => command('plugin:tray|remove_by_id', { id }),
    setTitle: (rid, title) => command('plugin:tray|set_title', { rid, title }),
    setTooltip: (rid, tooltip) => command('plugin:tray|set_tooltip', { rid, tooltip }),
    setVisible: (rid, visible) => command('plugin:tray|set_visible', { rid, visible }),
  };

  const webview = {
    getCurrent: () => ({ label: currentWebviewLabel() }),
    getAll: () => command('plugin:webview|get_all_webviews'),
    position: (label = currentWebviewLabel()) =>
      command('plugin:webview|webview_position', { label }),
    size: (label = currentWebviewLabel()) => command('plugin:webview|webview_size', { label }),
    toggleDevtools: () => command('plugin:webview|internal_toggle_devtools'),
  };

  const webviewWindow = {
    getCurrent: () => ({ label: currentWindowLabel(), webviewLabel: currentWebviewLabel() }),
  };

  // Window queries and actions: each takes the window label, the current window by default.
  const windowCommands = {
    title: 'title',
    innerSize: 'inner_size',
    outerSize: 'outer_size',
    innerPosition: 'inner_position',
    outerPosition: 'outer_position',
    scaleFactor: 'scale_factor',
    theme: 'theme',
    isMaximized: 'is_maximized',
    isMinimized: 'is_minimized',
    isFullscreen: 'is_fullscreen',
    isFocused: 'is_focused',
    isVisible: 'is_visible',
    isResizable: 'is_resizable',
    isDecorated: 'is_decorated',
    isAlwaysOnTop: 'is_always_on_top',
    currentMonitor: 'current_monitor',
    toggleMaximize: 'internal_toggle_maximize',
    startDragging: 'start_dragging',
  };

  const windowApi = {
    getCurrent: () => ({ label: currentWindowLabel() }),
    getAll: () => command('plugin:window|get_all_windows'),
    primaryMonitor: () => command('plugin:window|primary_monitor'),
    availableMonitors: () => command('plugin:window|available_monitors'),
    cursorPosition: () => command('plugin:window|cursor_position'),
  };
  for (const [name, commandName] of Object.entries(windowCommands)) {
    windowApi[name] = (label = currentWindowLabel()) =>
      command(`plugin:window|${commandName}`, { label });
  }

  window.__SHELL__ = {
    app,
    core,
    dpi,
    event,
    image,
    menu,
    mocks,
    path,
    tray,
    webview,
    webviewWindow,
    window: windowApi,
  };
})();
