// Carries bridge messages to the shell: a POST to the "ipc" scheme, or, once that has failed
// in this page, the script-message handler. Rendered once per process.
//
// The invoke key lives only in this closure. No function reachable by the page has it in its
// source text, and everything that touches it is taken at document start, before page code
// runs: fetch and JSON.stringify are captured, request objects have no prototype, and the
// payload replacer never sees the key or an object holding it. So page code can neither print
// the key nor catch it by wrapping a built-in or a prototype getter.
(function () {
  'use strict';

  const invokeKey = __KB_INVOKE_KEY__;

  const internals = window.__SHELL_INTERNALS__;
  const ipc = window.ipc;
  const nativeFetch = window.fetch.bind(window);
  const stringify = JSON.stringify;
  const toIpcKey = '__SHELL_TO_IPC_KEY__';

  const ipcBase = 'ipc://localhost/';

  // Set by the first failed fetch; this page then uses the post-message transport for good.
  let customProtocolFailed = false;

  function replacer(_name, value) {
    if (value === null || typeof value !== 'object') {
      return value;
    }
    if (value instanceof Map) {
      return Object.fromEntries(value);
    }
    if (value instanceof Uint8Array) {
      return Array.from(value);
    }
    if (value instanceof ArrayBuffer) {
      return Array.from(new Uint8Array(value));
    }
    if (toIpcKey in value) {
      return value[toIpcKey]();
    }
    return value;
  }

  function encodePayload(payload) {
    if (payload instanceof ArrayBuffer || ArrayBuffer.isView(payload) || Array.isArray(payload)) {
      return { contentType: 'application/octet-stream', body: payload };
    }
    return { contentType: 'application/json', body: stringify(payload, replacer) };
  }

  function mediaType(contentType) {
    return (contentType || '').split(',')[0].split(';')[0].trim().toLowerCase();
  }

  function describe(reason) {
    return reason instanceof Error ? reason.message : `${reason}`;
  }

  // A plain array of byte numbers, as JSON text of the same bytes would give, built from the
  // raw bytes: far cheaper than carrying and parsing that text.
  function byteList(bytes) {
    const list = new Array(bytes.length);
    for (let i = 0; i < bytes.length; i++) {
      list[i] = bytes[i];
    }
    return list;
  }

  // A large byte list waits in the shell under the token the body holds: taken over the web
  // process's own line, it arrives as one block instead of a stream of small pieces.
  function takeByteList(token) {
    return new Promise((resolve, reject) => {
      ipc.takeBytes(token, (buffer) => {
        if (!buffer) {
          reject(new Error('the bytes of the answer are gone'));
          return;
        }
        // A list longer than the page can hold must still settle the call.
        try {
          resolve(byteList(new Uint8Array(buffer)));
        } catch (reason) {
          reject(reason);
        }
      });
    });
  }

  function readBody(response) {
    switch (response.headers.get('Shell-Body')) {
      case 'byte-list':
        return response.arrayBuffer().then((buffer) => byteList(new Uint8Array(buffer)));
      case 'byte-list-handoff':
        return response.text().then(takeByteList);
      default:
        break;
    }
    switch (mediaType(response.headers.get('Content-Type'))) {
      case 'application/json':
        return response.json();
      case 'text/plain':
        return response.text();
      default:
        return response.arrayBuffer();
    }
  }

  function deliver(response, message) {
    const id = response.headers.get('Shell-Response') === 'ok' ? message.callback : message.error;
    readBody(response).then(
      (value) => internals.runCallback(id, value),
      (reason) => internals.runCallback(message.error, describe(reason)),
    );
  }

  function sendByScheme(message) {
    const { contentType, body } = encodePayload(message.payload);
    const headers = { __proto__: null };
    const options = message.options || {};
    // Caller headers first, so that they cannot replace the bridge's own four.
    if (options.headers) {
      new Headers(options.headers).forEach((value, name) => {
        headers[name] = value;
      });
    }
    headers['content-type'] = contentType;
    headers['shell-callback'] = `${message.callback}`;
    headers['shell-error'] = `${message.error}`;
    headers['shell-invoke-key'] = invokeKey;

    const url = ipcBase + encodeURIComponent(message.cmd);
    nativeFetch(url, { __proto__: null, method: 'POST', headers, body }).then(
      (response) => deliver(response, message),
      (reason) => {
        console.warn(
          `Kestrelbox bridge: the ipc scheme request failed (${describe(reason)}); ` +
            'using the post-message transport from now on.',
        );
        customProtocolFailed = true;
        sendByPostMessage(message);
      },
    );
  }

  function sendByPostMessage(message) {
    const options = { ...message.options, customProtocolIpcBlocked: customProtocolFailed };
    if (options.headers instanceof Headers) {
      options.headers = Object.fromEntries(options.headers);
    }
    // Assembled member by member so that the replacer sees page data only. A missing payload
    // is sent as {}, as the empty body of a scheme request is read.
    const text =
      `{"cmd":${stringify(message.cmd)}` +
      `,"callback":${stringify(message.callback)}` +
      `,"error":${stringify(message.error)}` +
      `,"options":${stringify(options, replacer)}` +
      `,"payload":${stringify(message.payload, replacer) ?? '{}'}` +
      `,"__SHELL_INVOKE_KEY__":${stringify(invokeKey)}}`;
    ipc.postMessage(text);
  }

  // Answers of the post-message transport carry byte lists as an ArrayBuffer beside them.
  Object.defineProperty(internals, 'byteList', {
    value: function byteListOf(buffer) {
      return byteList(new Uint8Array(buffer));
    },
  });

  Object.defineProperty(internals, 'postMessage', {
    value: function postMessage(message) {
      if (customProtocolFailed) {
        sendByPostMessage(message);
      } else {
        sendByScheme(message);
      }
    },
  });
})();
