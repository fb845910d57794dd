// The page: the local preview, devices, and the call.
'use strict';

// The local camera in the sidebar. The camera list is not reported on every system, so the preview
// is started and the camera's state tells whether a picture comes.
const Preview = (() => {
  let slot = null;
  let timer = null;
  const note = () => document.getElementById('preview-note');

  function check() {
    const info = Bridge.result('media_getCameraInfo', undefined, {status: ''});
    const status = info && info.status;
    note().hidden = status === 'busy';
    // Written only when it changes: every write repaints the note, once a second.
    const text = status === 'lost' ? 'No camera found' : 'Starting camera\u2026';
    if (status !== 'busy' && note().textContent !== text) note().textContent = text;
  }

  function start() {
    note().textContent = 'Starting camera\u2026';
    note().hidden = false;
    slot.playCamera();
    clearInterval(timer);
    timer = setInterval(check, 1000);
  }

  function stop(reason) {
    clearInterval(timer);
    slot.release();
    note().textContent = reason;
    note().hidden = false;
  }

  function init(previewSlot) {
    slot = previewSlot;
    start();
  }

  return {init, start, stop};
})();

document.addEventListener('DOMContentLoaded', () => {
  const preview = new VideoSlot(document.getElementById('preview'), 1);
  const remote = new VideoSlot(document.getElementById('remote'), 0);
  WindowFrame.init();
  Devices.init();
  Preview.init(preview);
  Call.init(preview, remote);
  // Drag-and-drop of links or files would navigate away from the page.
  document.addEventListener('dragstart', (event) => event.preventDefault());
});
