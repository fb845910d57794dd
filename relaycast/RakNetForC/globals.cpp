// The link layer's two process-wide objects, exported from the library.
#include "RakNetForC.h"
#include "relaycast/RakNetForC/debug_tool.h"
#include "relaycast/RakNetForC/manager.h"

// Constructed in this order when the library is loaded and destroyed in the reverse order at
// process exit: the manager outlives the tool.
RAKNETFORC_API relaycast::link::RakNetManager g_oManager;
RAKNETFORC_API CDebugTool g_oDebugTool;
