// The link layer's log lines: the logger with this file's name and line, no module name.
#pragma once

#include "relaycast/util/log.h"

#define LINK_LOG(level, ...) \
    DPrintLog::instance()->Log(__FILE__, __LINE__, nullptr, (level), __VA_ARGS__)
#define LINK_DEBUG(...) LINK_LOG(DPrintLog::kDebug, __VA_ARGS__)
#define LINK_INFO(...) LINK_LOG(DPrintLog::kInfo, __VA_ARGS__)
#define LINK_ERR(...) LINK_LOG(DPrintLog::kErr, __VA_ARGS__)
