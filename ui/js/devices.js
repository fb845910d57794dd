// Microphone and speaker: choice, volume, the microphone's level and its test. The test runs the
// microphone outside a call, so that the meter moves; the speaker stays silent meanwhile.
'use strict';

const Devices = (() => {
  const kinds = {
    mic: {
      list: 'mic_getDeviceList', current: 'mic_getCurrentMic',
      choose: (id) => Bridge.call('mic_setCurrentMic', {micId: id}),
      getVolume: 'mic_getVolume', setVolume: (v) => Bridge.call('mic_setVolume', {volume: v}),
    },
    speaker: {
      list: 'speaker_getDeviceList', current: 'speaker_getCurrentSpeaker',
      choose: (id) => Bridge.call('speaker_setCurrentSpeaker', {speakerId: id}),
      getVolume: 'speaker_getVolume', setVolume: (v) => Bridge.call('speaker_setVolume', {value: v}),
    },
  };

  function fillList(kind) {
    const select = document.getElementById(kind + '-list');
    const list = Bridge.result(kinds[kind].list, undefined, []);
    const current = Bridge.result(kinds[kind].current, undefined, {}) || {};
    select.innerHTML = '';
    if (!Array.isArray(list) || list.length === 0) {
      const none = new Option(kind === 'mic' ? 'No microphone found' : 'No speaker found', '');
      none.disabled = true;
      none.selected = true;
      select.add(none);
      select.disabled = true;
      document.getElementById(kind + '-volume').disabled = true;
      return;
    }
    select.disabled = false;
    document.getElementById(kind + '-volume').disabled = false;
    // Two devices of one name are told apart by their ids.
    const names = list.map((device) => device.name || device.id);
    list.forEach((device, i) => {
      const twice = names.indexOf(names[i]) !== names.lastIndexOf(names[i]);
      const option = new Option(twice ? names[i] + ' (' + device.id + ')' : names[i], device.id);
      option.selected = device.id === current.id;
      select.add(option);
    });
  }

  function showVolume(kind, value) {
    document.getElementById(kind + '-volume').value = value;
    document.getElementById(kind + '-volume-value').textContent = value;
  }

  function initKind(kind) {
    const select = document.getElementById(kind + '-list');
    fillList(kind);
    // Devices come and go: list them afresh whenever the user opens the choice.
    select.addEventListener('mousedown', () => fillList(kind));
    select.addEventListener('change', () => kinds[kind].choose(select.value));

    const volume = Bridge.result(kinds[kind].getVolume, undefined, {value: 0});
    showVolume(kind, volume && typeof volume.value === 'number' ? volume.value : 0);
    document.getElementById(kind + '-volume').addEventListener('input', (event) => {
      const value = Number(event.target.value);
      kinds[kind].setVolume(value);
      showVolume(kind, value);
    });
  }

  // The level is asked for only while something runs the microphone (its test, a call that sends
  // sound). Once the last of them stops, it is asked until two readings agree, so that the meter
  // ends where the engine's level settles.
  const micUsers = new Set();
  let levelTimer = null;
  let lastLevel = null;

  function pollLevel() {
    const level = Bridge.result('media_getMicIntensity', undefined, 0);
    const bar = document.getElementById('mic-level');
    bar.style.width = Math.min(Number(level) || 0, 100) + '%';
    bar.parentElement.classList.toggle('clipping', level > 100);
    const settled = level === lastLevel;
    lastLevel = level;
    if (micUsers.size === 0 && settled && levelTimer !== null) {
      clearInterval(levelTimer);
      levelTimer = null;
    }
  }

  function useMic(user, on) {
    if (on) {
      micUsers.add(user);
    } else {
      micUsers.delete(user);
    }
    if (levelTimer === null && (micUsers.size > 0 || !on)) levelTimer = setInterval(pollLevel, 100);
  }

  function init() {
    initKind('mic');
    initKind('speaker');
    document.getElementById('mic-test').addEventListener('change', (event) => {
      Bridge.call('media_playMic', event.target.checked);
      useMic('test', event.target.checked);
    });
    // Whatever the level is at the start is shown, as it would be by a running poll.
    levelTimer = setInterval(pollLevel, 100);
  }

  return {init, useMic};
})();
