// Removal of event listeners registered through the event facility.
(function () {
  'use strict';

  function unregisterListener(event, eventId) {
    const listeners = window['__internal_unstable_listeners_object_id__'];
    const byId = listeners && listeners[event];
    if (byId) {
      delete byId[eventId];
    }
  }

  Object.defineProperty(window, '__SHELL_EVENT_PLUGIN_INTERNALS__', {
    value: { unregisterListener },
  });
})();
