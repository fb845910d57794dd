// A video slot is an element of the page under which the application draws a picture: the local
// camera or a remote stream. The slot keeps the application's rectangle on the element's box.
'use strict';

class VideoSlot {
  constructor(element, z) {
    this.element = element;
    this.z = z;
    this.id = null;
    new ResizeObserver(() => this.sync()).observe(element);
  }

  // The element's box in window pixels, in the order the bridge reads it.
  box() {
    const r = this.element.getBoundingClientRect();
    return {
      x: Math.round(r.left), y: Math.round(r.top), z: this.z,
      w: Math.round(r.width), h: Math.round(r.height),
    };
  }

  ensureRect() {
    if (this.id === null) {
      const rect = Bridge.result('media_createRectPx', this.box(), null);
      if (rect && typeof rect.id === 'number') this.id = rect.id;
    }
    return this.id;
  }

  sync() {
    if (this.id !== null) Bridge.call('media_adjustRectPx', {rect: {id: this.id}, ...this.box()});
  }

  playCamera() {
    const id = this.ensureRect();
    return id !== null && !Bridge.call('media_playCamera', {rect: {id}}).error;
  }

  playVideo(mid) {
    const id = this.ensureRect();
    return id !== null && !Bridge.call('media_playVideo', {rect: {id}, mid}).error;
  }

  // Ends whatever the slot shows.
  release() {
    if (this.id !== null) Bridge.call('media_destroyRect', {id: this.id});
    this.id = null;
  }
}
