__KB_FREEZE_PROTOTYPE__
// The page-side bridge API: callback registry, invoke, and delivery of shell events.
(function () {
  'use strict';

  const internals = window.__SHELL_INTERNALS__;
  const callbacks = new Map();
  const pollInterval = 50;

  function deepFreeze(value) {
    for (const member of Object.values(value)) {
      if (member !== null && typeof member === 'object') {
        deepFreeze(member);
      }
    }
    return Object.freeze(value);
  }

  function define(name, value) {
    Object.defineProperty(internals, name, { value });
  }

  // One word, filled anew for each id: a fresh typed array per id costs the engine an
  // allocation and a buffer of its own.
  const randomWord = new Uint32Array(1);

  function randomId() {
    crypto.getRandomValues(randomWord);
    return randomWord[0];
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function newCallbackId() {
    let id = randomId();
    while (callbacks.has(id)) {
      id = randomId();
    }
    return id;
  }

  function transformCallback(callback, once = false) {
    const id = newCallbackId();
    callbacks.set(id, (data) => {
      if (once) {
        unregisterCallback(id);
      }
      return callback && callback(data);
    });
    return id;
  }

  function runCallback(id, data) {
    const callback = callbacks.get(id);
    if (callback) {
      callback(data);
    } else {
      console.warn(
        `Kestrelbox bridge: callback id ${id} not found; ` +
          'the page was probably reloaded while a call was running.',
      );
    }
  }

  function convertFileSrc(path, protocol = 'asset') {
    return `${protocol}://localhost/${encodeURIComponent(path)}`;
  }

  // Calls made before the ipc member exists wait here and are sent by one poller.
  const pending = [];
  let polling = false;

  function flushWhenReady() {
    if (!internals.ipc) {
      setTimeout(flushWhenReady, pollInterval);
      return;
    }
    polling = false;
    for (const send of pending.splice(0)) {
      send();
    }
  }

  // Hands a call's message to the transport. A message that cannot even be encoded settles the
  // call at once.
  function send(message, reject) {
    try {
      internals.ipc(message);
    } catch (failure) {
      unregisterCallback(message.callback);
      unregisterCallback(message.error);
      reject(failure);
    }
  }

  // A payload left out stays undefined: the transports send it as {} without encoding one.
  function invoke(cmd, payload, options) {
    return new Promise((resolve, reject) => {
      // Two once-callbacks, each also removing the other: registered directly rather than
      // through transformCallback, which would wrap each in a closure of its own on every call.
      const callback = newCallbackId();
      callbacks.set(callback, (result) => {
        unregisterCallback(callback);
        unregisterCallback(error);
        resolve(result);
      });
      const error = newCallbackId();
      callbacks.set(error, (failure) => {
        unregisterCallback(error);
        unregisterCallback(callback);
        reject(failure);
      });
      const message = { cmd, callback, error, payload, options };

      if (internals.ipc) {
        send(message, reject);
      } else {
        pending.push(() => send(message, reject));
        if (!polling) {
          polling = true;
          setTimeout(flushWhenReady, pollInterval);
        }
      }
    });
  }

  define('__SHELL_PATTERN__', deepFreeze({ pattern: 'brownfield' }));
  // "brownfield" is the only pattern: messages go to the transport unchanged.
  define('ipc', function ipc(message) {
    internals.postMessage(message);
  });
  define('callbacks', callbacks);
  define('convertFileSrc', convertFileSrc);
  define('transformCallback', transformCallback);
  define('unregisterCallback', unregisterCallback);
  define('runCallback', runCallback);
  define('invoke', invoke);

  Object.defineProperty(window, '__internal_unstable_listeners_function_id__', {
    value: function deliverEvent(eventData, ids) {
      const listeners = window['__internal_unstable_listeners_object_id__'];
      for (const id of ids) {
        const byId = listeners && listeners[eventData.event];
        const listener = byId && byId[id];
        if (listener) {
          eventData.id = id;
          runCallback(listener.handlerId, eventData);
        }
      }
    },
  });
})();
