// Joining and leaving a call, and what goes out and comes in while in it. Stream ids are chosen by
// whoever arranges the call: audio ids are multiples of 10, video ids are not.
'use strict';

const Call = (() => {
  const fields = ['send-audio', 'send-video', 'recv-audio', 'recv-video'];
  const keyFrameSeconds = 3;
  const cameraBitrate = 800;  // kbit/s
  const screenBitrate = 1500;
  const screenFps = 10;

  let ids = null;  // while in a call: {sendAudio, sendVideo, recvAudio, recvVideo}, 0 for none
  let muted = false;
  let cameraOn = true;
  let sharing = false;
  let keyFrameTimer = null;
  let preview = null;
  let remote = null;
  let videoArriving = false;
  let connected = false;  // some stream of the call has moved data

  const $ = (id) => document.getElementById(id);

  // A field's id: 0 when empty, null when it breaks the rule for its kind.
  function readId(field, audio) {
    const text = $(field).value.trim();
    if (text === '') return 0;
    const id = Number(text);
    if (!Number.isInteger(id) || id < 1 || id > 2147483647) return null;
    return (id % 10 === 0) === audio ? id : null;
  }

  // Whether the text can be a cookie at all: base64 of a description that names the servers. The
  // application takes any text; this only catches a cookie that was cut short or mistyped.
  function looksLikeCookie(text) {
    try {
      return atob(text).includes('raknet');
    } catch (e) {
      return false;
    }
  }

  function readForm() {
    const cookie = $('cookie').value.replace(/\s+/g, '');
    if (cookie === '') return {error: 'Paste the cookie for the call.'};
    if (!looksLikeCookie(cookie)) {
      return {error: 'This is not a whole cookie: paste all of the text you were given.'};
    }
    const read = {
      sendAudio: readId('send-audio', true), sendVideo: readId('send-video', false),
      recvAudio: readId('recv-audio', true), recvVideo: readId('recv-video', false),
    };
    if (read.sendAudio === null || read.recvAudio === null) {
      return {error: 'Audio ids are whole multiples of 10, such as 10 or 20.'};
    }
    if (read.sendVideo === null || read.recvVideo === null) {
      return {error: 'Video ids are whole numbers that are not multiples of 10, such as 11.'};
    }
    if (!read.sendAudio && !read.sendVideo && !read.recvAudio && !read.recvVideo) {
      return {error: 'Give at least one stream id to send or receive.'};
    }
    return {cookie, ids: read};
  }

  function startVideo() {
    if (!ids.sendVideo) return;
    if (sharing) {
      Bridge.call('media_upExtraVideo', {
        mid: ids.sendVideo, bitrate: screenBitrate,
        EncodeParams: {'i-interval': keyFrameSeconds, fps: screenFps},
      });
    } else if (cameraOn) {
      Bridge.call('media_upVideo', {
        mid: ids.sendVideo, bitrate: cameraBitrate, EncodeParams: {'i-interval': keyFrameSeconds},
      });
    }
  }

  function stopVideo() {
    if (ids && ids.sendVideo) Bridge.call('media_upVideo', {mid: ids.sendVideo, bitrate: 0});
  }

  // Without signalling, a receiver that joins late learns nothing of the sender; a key frame every
  // few seconds lets it start showing the picture.
  function askForKeyFrames() {
    if (ids && ids.sendVideo) Bridge.call('media_forceIFrame', {mid: ids.sendVideo});
  }

  function setButtons() {
    const inCall = ids !== null;
    $('mute').disabled = !inCall || !ids.sendAudio;
    // The camera can be stopped before a call too; in a call it only matters when video is sent.
    $('camera').disabled = (inCall && !ids.sendVideo) || sharing;
    $('screen').disabled = !inCall || !ids.sendVideo;
    $('leave').disabled = !inCall;
    $('mute').textContent = muted ? 'Unmute' : 'Mute';
    $('mute').classList.toggle('on', muted);
    $('camera').textContent = cameraOn ? 'Stop camera' : 'Start camera';
    $('camera').classList.toggle('on', !cameraOn);
    $('screen').textContent = sharing ? 'Stop sharing' : 'Share screen';
    $('screen').classList.toggle('on', sharing);
    $('join-form').hidden = inCall;
    $('call-state').textContent = !inCall ? 'Not in a call' : connected ? 'In a call' : 'Connecting\u2026';
    $('call-state').classList.toggle('live', inCall && connected);
  }

  function join(event) {
    event.preventDefault();
    const form = readForm();
    $('join-error').textContent = form.error || '';
    if (form.error) return;
    ids = form.ids;
    Settings.save({
      sendAudio: ids.sendAudio, sendVideo: ids.sendVideo,
      recvAudio: ids.recvAudio, recvVideo: ids.recvVideo,
    });

    // The cookie is a credential: it is never written to the log.
    Bridge.log('call: joined, sending audio ' + ids.sendAudio + ' video ' + ids.sendVideo +
               ', receiving audio ' + ids.recvAudio + ' video ' + ids.recvVideo);
    Bridge.call('media_setCookie', form.cookie);
    if (ids.sendAudio) {
      Bridge.call('media_upAudio', {mid: ids.sendAudio, bEnable: 1});
      Devices.useMic('call', true);
      Bridge.call('media_setUpAudioChannel', {channel: 1});
      if (muted) Bridge.call('media_muteMic');
    }
    startVideo();
    if (ids.recvAudio) Bridge.call('media_playAudio', {mid: ids.recvAudio, bEnable: 1});
    if (ids.recvVideo) {
      remote.playVideo(ids.recvVideo);
      $('remote-note').textContent = 'Waiting for video from stream ' + ids.recvVideo + '\u2026';
    } else {
      $('remote-note').textContent = 'Not receiving video';
    }
    Bridge.call('notify_attach', {
      items: [{name: 'notify.media.streamStatus', get: true, update: true, interval: 1000}],
    });
    keyFrameTimer = setInterval(askForKeyFrames, keyFrameSeconds * 1000);
    setButtons();
  }

  function leave() {
    if (ids === null) return;
    clearInterval(keyFrameTimer);
    Bridge.call('notify_detach', {items: ['notify.media.streamStatus']});
    stopVideo();
    if (ids.sendAudio) {
      Bridge.call('media_setUpAudioChannel', {channel: 0});
      Bridge.call('media_upAudio', {mid: ids.sendAudio, bEnable: 0});
      Devices.useMic('call', false);
    }
    if (ids.recvAudio) Bridge.call('media_playAudio', {mid: ids.recvAudio, bEnable: 0});
    remote.release();
    Bridge.log('call: left');
    ids = null;
    sharing = false;
    videoArriving = false;
    connected = false;
    $('remote-note').hidden = false;
    $('remote-note').textContent = 'Join a call to see the other side';
    $('remote-status').textContent = '';
    $('bandwidth').textContent = '';
    if (!cameraOn) setCamera(true);
    setButtons();
  }

  function toggleMute() {
    muted = !muted;
    Bridge.call(muted ? 'media_muteMic' : 'media_unmuteMic');
    Bridge.log(muted ? 'call: microphone muted' : 'call: microphone on');
    setButtons();
  }

  function setCamera(on) {
    cameraOn = on;
    if (on) {
      Preview.start();
    } else {
      Preview.stop('Camera off');
    }
    if (ids !== null) {
      if (on) {
        startVideo();
      } else {
        stopVideo();
      }
    }
    setButtons();
  }

  function toggleScreen() {
    stopVideo();
    sharing = !sharing;
    startVideo();
    Bridge.log(sharing ? 'call: sharing the screen' : 'call: sending the camera');
    setButtons();
  }

  function describe(status) {
    const parts = [];
    if (status.format && status.format !== 'unknown') parts.push(status.format.toUpperCase());
    if (status.resolution && status.resolution.w) parts.push(status.resolution.w + '\u00d7' + status.resolution.h);
    if (status.fps) parts.push(status.fps + ' fps');
    parts.push((status.bitrate || 0) + ' kbit/s');
    return parts.join(' \u00b7 ');
  }

  function onStatus(params) {
    if (ids === null || !params) return;
    const find = (list, mid, direction) =>
      (Array.isArray(list) ? list : []).find((s) => s.mid === mid && s.direction === direction);
    const video = find(params.video, ids.recvVideo, 'down');
    const audio = find(params.audio, ids.recvAudio, 'down');
    const text = [];
    if (video) text.push('Video ' + describe(video));
    if (audio) text.push('Audio ' + describe(audio));
    $('remote-status').textContent = text.join('\u2003|\u2003');
    // The picture is drawn under the note; take the note away once pictures arrive.
    const arriving = !!(video && video.bitrate > 0);
    $('remote-note').hidden = arriving;
    if (arriving !== videoArriving) {
      videoArriving = arriving;
      Bridge.log('call: video of stream ' + ids.recvVideo + (arriving ? ' arriving' : ' stopped'));
    }
    // Until some stream moves data the call is only being set up (or the cookie leads nowhere).
    const all = [].concat(Array.isArray(params.video) ? params.video : [],
                          Array.isArray(params.audio) ? params.audio : []);
    if (!connected && all.some((s) => s.bitrate > 0)) {
      connected = true;
      Bridge.log('call: connected');
    }
    const up = find(params.video, ids.sendVideo, 'up');
    const state = connected ? 'In a call' : 'Connecting\u2026';
    $('call-state').textContent = up && connected ? state + ' \u00b7 sending ' + (up.bitrate || 0) + ' kbit/s' : state;
    $('call-state').classList.toggle('live', connected);
  }

  function onBandwidth(params) {
    if (!params || ids === null) return;
    const arrow = params.action === 'raising' ? '\u2191' : '\u2193';
    const text = 'Network ' + arrow + ' ' + (params.currentbandwidth ?? '');
    if (text !== $('bandwidth').textContent) {
      Bridge.log('call: network ' + (params.direction || '') + ' ' + (params.action || '') + ' ' +
                 (params.currentbandwidth ?? ''));
    }
    $('bandwidth').textContent = text;
  }

  function onContentChange(params) {
    if (!params || ids === null) return;
    const source = params.name || params.nid || 'another source';
    $('remote-status').textContent = 'Stream ' + params.mid + ' now shows ' + source;
    Bridge.log('call: stream ' + params.mid + ' now shows ' + source);
  }

  function init(previewSlot, remoteSlot) {
    preview = previewSlot;
    remote = remoteSlot;
    const saved = Settings.load(['sendAudio', 'sendVideo', 'recvAudio', 'recvVideo']);
    fields.forEach((field) => {
      const key = field.replace(/-(\w)/, (_, c) => c.toUpperCase());
      if (saved[key]) $(field).value = saved[key];
    });
    $('join-form').addEventListener('submit', join);
    $('leave').addEventListener('click', leave);
    $('mute').addEventListener('click', toggleMute);
    $('camera').addEventListener('click', () => setCamera(!cameraOn));
    $('screen').addEventListener('click', toggleScreen);
    Bridge.on('notify.media.streamStatus', onStatus);
    Bridge.on('notify.media.netBandwidthChange', onBandwidth);
    Bridge.on('notify.media.streamContentChange', onContentChange);
    window.addEventListener('beforeunload', leave);
    setButtons();
  }

  return {init};
})();
