/* Device hot-plug registration. deviceKind: 0 microphone, 1 camera. handler(event): 0 arrival,
 * 1 removal; null stops. reserved is always null. */
#ifndef QUENTAVA_MEDIA_HOTPLUG_HOTPLUG_H
#define QUENTAVA_MEDIA_HOTPLUG_HOTPLUG_H

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*HotplugHandler)(int event);

void HOTPLUG_set_callback(int deviceKind, HotplugHandler handler, void* reserved);

#ifdef __cplusplus
}
#endif

#endif
