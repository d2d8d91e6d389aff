// Page APIs of the registered facilities, hung on the global API object when there is one.
(function () {
  'use strict';

  const api = window.__SHELL__;
  if (!api) {
    return;
  }
  const invoke = api.core.invoke;
  const registered = __KB_FACILITIES__;

  function addFacility(facility, member, functions) {
    if (registered.includes(facility)) {
      Object.defineProperty(api, member, { value: Object.freeze(functions) });
    }
  }

  addFacility('autostart', 'autostart', {
    enable: () => invoke('plugin:autostart|enable'),
    disable: () => invoke('plugin:autostart|disable'),
    isEnabled: () => invoke('plugin:autostart|is_enabled'),
  });

  addFacility('notification', 'notification', {
    // Takes a title or an options object with at least a title.
    sendNotification: (options) =>
      invoke('plugin:notification|notify', {
        options: typeof options === 'string' ? { title: options } : options,
      }),
    requestPermission: () => invoke('plugin:notification|request_permission'),
    isPermissionGranted: () => invoke('plugin:notification|is_permission_granted'),
  });

  addFacility('opener', 'opener', {
    openUrl: (url, openWith) => invoke('plugin:opener|open_url', { url, with: openWith }),
    revealItemInDir: (paths) =>
      invoke('plugin:opener|reveal_item_in_dir', {
        paths: Array.isArray(paths) ? paths : [paths],
      }),
  });

  // An update found by check: download it (events on a channel), install it, or both.
  function availableUpdate(found) {
    const channel = (onEvent) =>
      `__CHANNEL__:${window.__SHELL_INTERNALS__.transformCallback(onEvent || (() => {}))}`;
    let bytesRid = null;
    return Object.freeze({
      ...found,
      available: true,
      download: async (onEvent, options = {}) => {
        bytesRid = await invoke('plugin:updater|download', {
          ...options,
          rid: found.rid,
          onEvent: channel(onEvent),
        });
      },
      install: async () => {
        const rid = bytesRid;
        bytesRid = null;
        await invoke('plugin:updater|install', { updateRid: found.rid, bytesRid: rid });
      },
      downloadAndInstall: (onEvent, options = {}) =>
        invoke('plugin:updater|download_and_install', {
          ...options,
          rid: found.rid,
          onEvent: channel(onEvent),
        }),
      close: () => invoke('plugin:resources|close', { rid: found.rid }),
    });
  }
  addFacility('updater', 'updater', {
    check: async (options = {}) => {
      const found = await invoke('plugin:updater|check', { ...options });
      return found ? availableUpdate(found) : null;
    },
  });

  const StateFlags = Object.freeze({
    SIZE: 1,
    POSITION: 2,
    MAXIMIZED: 4,
    VISIBLE: 8,
    DECORATIONS: 16,
    FULLSCREEN: 32,
    ALL: 63,
  });
  const restoreState = (label, flags = StateFlags.ALL) =>
    invoke('plugin:window-state|restore_state', { label, flags });
  addFacility('window-state', 'windowState', {
    StateFlags,
    saveWindowState: (flags = StateFlags.ALL) =>
      invoke('plugin:window-state|save_window_state', { flags }),
    restoreState,
    restoreStateCurrent: (flags = StateFlags.ALL) =>
      restoreState(window.__SHELL_INTERNALS__.metadata.currentWindow.label, flags),
    filename: () => invoke('plugin:window-state|filename'),
  });
})();
