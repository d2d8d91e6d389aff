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

  // The body of a scheme request. The shell reads an empty JSON body as {}: a call without
  // arguments, or with {}, carries none, which spares the engine and the shell a body to copy and
  // read, and one left out is not even encoded.
  function encodePayload(payload) {
    if (payload instanceof ArrayBuffer || ArrayBuffer.isView(payload) || Array.isArray(payload)) {
      return { contentType: 'application/octet-stream', body: payload };
    }
    const text = payload === undefined ? undefined : stringify(payload, replacer);
    return { contentType: 'application/json', body: text === '{}' ? undefined : text };
  }

  function mediaType(contentType) {
    // The shell's answers name their type exactly: nothing to take apart.
    if (contentType === 'application/json') {
      return contentType;
    }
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

  // The engine gives `new Array(n)` all of its storage at once only while n is below 2^27. A
  // longer list grows as it is filled: each time its storage is full, the engine copies it into
  // one half as long again as the length asked for. Started at the length from which those
  // steps land on `size`, the list ends with storage for `size` elements and no more, and the
  // copies left behind stay small; started empty, it would end with up to half as much again.
  // The storage never passes 2^28 elements (the engine keeps any further ones apart), so the
  // steps aim at that length at most.
  const wholeStorageBelow = 2 ** 27;
  const largestStorage = 2 ** 28;

  // An array to fill with `size` elements from index 0 up: `size` holes, or fewer when it has
  // to grow to its size as it is filled.
  function listToFill(size) {
    if (!(size < 2 ** 32)) {
      throw new RangeError('Invalid array length');
    }
    let length = Math.min(size, largestStorage);
    while (length >= wholeStorageBelow) {
      length = Math.ceil((2 * length) / 3) - 1;
    }
    return new Array(length);
  }

  // Builds a byte list in place as the web process extension hands over its bytes a block at a
  // time: receive(block, length, at, size) per block, in order, receive(null) when they cannot
  // be had. So the page's memory holds the list and one block, never a copy of all the bytes.
  // `settle` gets the list, or null and the reason when it cannot be made; receive says whether
  // more is wanted.
  function byteListReceiver(settle) {
    let list = null;
    let settled = false;
    let failure = null;
    return function receive(block, length, at, size) {
      if (settled) {
        return false;
      }
      let complete = false;
      try {
        if (!block) {
          throw new Error('the bytes of the answer are gone');
        }
        if (at === 0) {
          list = listToFill(size);
        }
        for (let i = 0; i < length; i++) {
          list[at + i] = block[i];
        }
        complete = at + length >= size;
      } catch (reason) {
        // Also a list longer than the page can hold: the call must still settle.
        list = null;
        failure = reason;
      }
      if (list && !complete) {
        return true;
      }
      const made = list;
      list = null;
      settled = true;
      settle(made, failure);
      return false;
    };
  }

  // A large byte list waits in the shell under the token the body holds: taken over the web
  // process's own line, it arrives in blocks of shared memory instead of a stream of small
  // pieces.
  function takeByteList(token) {
    return new Promise((resolve, reject) => {
      ipc.takeBytes(
        token,
        byteListReceiver((list, failure) => {
          if (list) {
            resolve(list);
          } else {
            reject(failure);
          }
        }),
      );
    });
  }

  function readBody(response, headers) {
    const type = mediaType(headers.get('Content-Type'));
    // JSON answers, nearly all of them, never carry byte lists: those come as raw bytes or text.
    if (type === 'application/json') {
      return response.json();
    }
    switch (headers.get('Shell-Body')) {
      case 'byte-list':
        return response.arrayBuffer().then((buffer) => byteList(new Uint8Array(buffer)));
      case 'byte-list-handoff':
        return response.text().then(takeByteList);
      default:
        break;
    }
    return type === 'text/plain' ? response.text() : response.arrayBuffer();
  }

  function deliver(response, message) {
    const headers = response.headers;
    const id = headers.get('Shell-Response') === 'ok' ? message.callback : message.error;
    readBody(response, headers).then(
      (value) => internals.runCallback(id, value),
      (reason) => internals.runCallback(message.error, describe(reason)),
    );
  }

  function sendByScheme(message) {
    const { contentType, body } = encodePayload(message.payload);
    const headers = { __proto__: null };
    const options = message.options;
    // Caller headers first, so that they cannot replace the bridge's own four.
    if (options && options.headers) {
      new Headers(options.headers).forEach((value, name) => {
        headers[name] = value;
      });
    }
    headers['content-type'] = contentType;
    headers['shell-callback'] = `${message.callback}`;
    headers['shell-error'] = `${message.error}`;
    headers['shell-invoke-key'] = invokeKey;

    const url = commandUrl(message.cmd);
    const init = { __proto__: null, method: 'POST', headers };
    if (body !== undefined) {
      init.body = body;
    }
    nativeFetch(url, init).then(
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

  // Each command's URL is made once: the engine takes a URL text it has already read faster than
  // a new text with the same characters. Any page can name commands, so only the first few stay.
  const commandUrls = new Map();
  const keptCommandUrls = 64;

  function commandUrl(cmd) {
    let url = commandUrls.get(cmd);
    if (url === undefined) {
      url = ipcBase + encodeURIComponent(cmd);
      if (typeof cmd === 'string' && commandUrls.size < keptCommandUrls) {
        commandUrls.set(cmd, url);
      }
    }
    return url;
  }

  function encodeOptions(given) {
    // A call without options of its own needs no object to copy and encode.
    if (given === undefined) {
      return `{"customProtocolIpcBlocked":${customProtocolFailed}}`;
    }
    const options = { ...given, customProtocolIpcBlocked: customProtocolFailed };
    if (options.headers instanceof Headers) {
      options.headers = Object.fromEntries(options.headers);
    }
    return stringify(options, replacer);
  }

  function sendByPostMessage(message) {
    const options = encodeOptions(message.options);
    // Assembled member by member so that the replacer sees page data only. A missing payload
    // is sent as {}, as the empty body of a scheme request is read.
    const text =
      `{"cmd":${stringify(message.cmd)}` +
      `,"callback":${stringify(message.callback)}` +
      `,"error":${stringify(message.error)}` +
      `,"options":${options}` +
      `,"payload":${stringify(message.payload, replacer) ?? '{}'}` +
      `,"__SHELL_INVOKE_KEY__":${stringify(invokeKey)}}`;
    // Answers come back through runCallback, handed over with each message.
    ipc.postMessage(text, internals.runCallback);
  }

  // Answers of the post-message transport carry byte lists beside them, fed to a receiver.
  Object.defineProperty(internals, 'byteListReceiver', { value: byteListReceiver });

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
