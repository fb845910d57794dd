#include "media/pictureunpack/sync_rules.h"

#include "media/contract/module_contract.h"

namespace quentava::pictureunpack {

bool IsKeyUnit(int32_t codec, std::span<const uint8_t> unit) {
    if (unit.size() < 32) return false;
    for (size_t p = 4; p < 32; ++p) {
        if (unit[p - 4] != 0 || unit[p - 3] != 0 || unit[p - 2] != 0 || unit[p - 1] != 1) continue;
        if (codec == CODEC_H265) {
            int type = (unit[p] >> 1) & 0x3F;
            if (type >= 32 && type <= 34) return true;
        } else if ((unit[p] & 0x1F) == 7) {
            return true;
        }
    }
    return false;
}

bool SyncState::Admit(uint16_t sequence, bool keyUnit) {
    if (!synced) {
        if (keyUnit) {
            last = sequence;
            state = DECODE_STATE_IN_SYNC;
            synced = true;
            return true;
        }
        if (static_cast<int>(sequence) - static_cast<int>(last) <= 10) {
            if (state == DECODE_STATE_IN_SYNC) state = DECODE_STATE_NEED_KEY_FRAME;
        } else {
            last = static_cast<uint16_t>(sequence - 1);
            state = state == DECODE_STATE_NEED_KEY_FRAME ? DECODE_STATE_FLUSH_QUEUE
                                                         : DECODE_STATE_NEED_KEY_FRAME;
        }
        return false;
    }
    if (sequence == static_cast<uint16_t>(last + 1) || keyUnit) {
        last = sequence;
        return true;
    }
    synced = false;
    state = DECODE_STATE_NEED_KEY_FRAME;
    last = static_cast<uint16_t>(sequence - 1);
    return false;
}

}  // namespace quentava::pictureunpack
