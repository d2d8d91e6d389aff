// The page's Notification constructor, backed by the notification facility.
(function () {
  'use strict';

  const internals = window.__SHELL_INTERNALS__;
  let permission = 'default';

  function storePermission(answer) {
    permission = answer === 'prompt' || answer === 'prompt-with-rationale' ? 'default' : answer;
  }

  class Notification {
    constructor(title, options) {
      internals
        .invoke('plugin:notification|notify', { options: { ...(options || {}), title } })
        .catch(() => {});
    }

    static get permission() {
      return permission;
    }

    static requestPermission() {
      return internals.invoke('plugin:notification|request_permission').then((answer) => {
        storePermission(answer);
        return answer;
      });
    }
  }

  window.Notification = Notification;

  internals.invoke('plugin:notification|is_permission_granted').then(
    (granted) => {
      permission = granted === true ? 'granted' : granted === false ? 'denied' : 'default';
    },
    () => {},
  );
})();
