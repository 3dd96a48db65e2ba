// Event kinds the parsers hand to the host's log model.
#pragma once

#include <cstdint>

namespace quennix {

enum eEventType : std::int32_t {
    Event_Unknown = 0,
    Event_Invitation = 1,
    Event_InvitationResponse = 2,
    Event_Join = 3,
    Event_Leave = 4
};

}  // namespace quennix
