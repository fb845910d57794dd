// The title bar: dragging it moves the window; its buttons minimise, maximise and close.
'use strict';

const WindowFrame = (() => {
  let maximised = false;

  // The application starts a drag on a left press strictly inside (x, y, right, bottom).
  function declareDragArea() {
    const bar = document.getElementById('titlebar').getBoundingClientRect();
    const buttons = document.querySelector('.window-buttons').getBoundingClientRect();
    Bridge.call('wnd_setMovableRect', {
      x: 0, y: 0, w: Math.floor(buttons.left), h: Math.floor(bar.bottom),
    });
  }

  function init() {
    document.getElementById('wnd-min').addEventListener('click', () => Bridge.call('wnd_min'));
    document.getElementById('wnd-max').addEventListener('click', () => {
      Bridge.call(maximised ? 'wnd_normal' : 'wnd_max');
      maximised = !maximised;
      document.getElementById('wnd-max').innerHTML = maximised ? '&#x2750;' : '&#x25A1;';
    });
    document.getElementById('wnd-close').addEventListener('click', () => Bridge.call('sys_quit'));
    // Where nothing is drawn, the window shows this colour: the page's own background.
    Bridge.call('media_setFillColor', {r: 21, g: 24, b: 29});
    declareDragArea();
    window.addEventListener('resize', declareDragArea);
  }

  return {init};
})();
