// The placeholder page: a draggable top bar, a close button, and a name kept in the settings.
(function () {
  'use strict';

  function call(method, params) {
    if (typeof window.jsonrpc_send !== 'function') return null;
    var reply = window.jsonrpc_send(JSON.stringify({ method: method, params: params }));
    try { return reply === undefined ? null : JSON.parse(reply); } catch (e) { return null; }
  }

  function placeDragArea() {
    var bar = document.getElementById('bar');
    var closeButton = document.getElementById('close');
    // The area's last two values are its right and bottom edges; the close button stays clickable.
    call('wnd.setMovableRect', { x: 0, y: 0, w: closeButton.offsetLeft, h: bar.offsetHeight });
  }

  document.getElementById('close').addEventListener('click', function () {
    call('sys.quit', {});
  });

  var name = document.getElementById('name');
  var status = document.getElementById('status');
  var stored = call('sys.db.read', { tname: 'placeholder', keys: ['name'] });
  if (stored && stored.result && typeof stored.result[0] === 'string') {
    name.value = stored.result[0];
    status.textContent = 'Welcome back, ' + stored.result[0] + '.';
  }
  name.addEventListener('change', function () {
    call('sys.db.write', { tname: 'placeholder', data: { name: name.value } });
    status.textContent = 'Saved.';
  });

  window.addEventListener('resize', placeDragArea);
  placeDragArea();
})();
