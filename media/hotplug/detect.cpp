// libhotplug: device hot-plug registration for the capture modules. Nothing on this system
// announces device changes to it, so a registration keeps no handler and none is ever called.
#include "media/hotplug/hotplug.h"

extern "C" __attribute__((visibility("default"))) void HOTPLUG_set_callback(int, HotplugHandler,
                                                                            void*) {}
