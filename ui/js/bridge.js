// The application's bridge: jsonrpc_send answers each request at once with a reply text, and the
// application raises events through norviInfo.jsonrpc_event.
'use strict';

const Bridge = (() => {
  const listeners = new Map();

  // The whole reply object: {} , {result: ...} or {error: {code, message}}.
  function call(method, params) {
    const request = {method};
    if (params !== undefined) request.params = params;
    if (typeof window.jsonrpc_send !== 'function') {
      return {error: {code: -1, message: 'no application bridge'}};
    }
    let reply;
    try {
      reply = window.jsonrpc_send(JSON.stringify(request));
    } catch (e) {
      return {error: {code: -1, message: String(e)}};
    }
    if (typeof reply !== 'string') return {error: {code: -1, message: 'unknown method ' + method}};
    try {
      return JSON.parse(reply);
    } catch (e) {
      return {error: {code: -1, message: 'reply is not JSON'}};
    }
  }

  // The reply's result, or `fallback` when it has none.
  function result(method, params, fallback) {
    const reply = call(method, params);
    return reply && Object.prototype.hasOwnProperty.call(reply, 'result') ? reply.result : fallback;
  }

  function on(eventName, listener) {
    if (!listeners.has(eventName)) listeners.set(eventName, []);
    listeners.get(eventName).push(listener);
  }

  function log(text) {
    if (typeof window.norvi_log === 'function') window.norvi_log(String(text));
  }

  window.norviInfo = window.norviInfo || {};
  window.norviInfo.jsonrpc_event = (event) => {
    if (!event || typeof event.method !== 'string') return;
    for (const listener of listeners.get(event.method) || []) {
      try {
        listener(event.params, event);
      } catch (e) {
        log('event ' + event.method + ': ' + e);
      }
    }
  };

  return {call, result, on, log};
})();
