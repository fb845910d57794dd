#include "relaycast/util/time_diff.h"

#include <cstdarg>
#include <ctime>

#include "relaycast/util/log.h"

void CTimeDiff::Start() {
    start_ = static_cast<int64_t>(time(nullptr));
}

int CTimeDiff::End(int limitSeconds, const char* format, ...) {
    const int64_t now = static_cast<int64_t>(time(nullptr));
    const bool wentBack = now < start_;
    if (!wentBack && now - start_ <= limitSeconds) return 0;
    DPrintLog* log = DPrintLog::instance();
    va_list args;
    va_start(args, format);
    log->LogV(__FILE__, __LINE__, "", DPrintLog::kErr, format, args);
    va_end(args);
    if (wentBack) {
        log->Log(__FILE__, __LINE__, "", DPrintLog::kErr,
                 "[CTimeDiff] sys time is err, now[%d] < pre[%d]", static_cast<int>(now),
                 static_cast<int>(start_));
    } else {
        log->Log(__FILE__, __LINE__, "", DPrintLog::kErr,
                 "[CTimeDiff] start and end diff > [%d], now[%d] < pre[%d]", limitSeconds,
                 static_cast<int>(now), static_cast<int>(start_));
    }
    return 0;
}
