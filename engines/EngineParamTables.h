#pragma once

#include "engines/ParamTable.h"

#include <span>
#include <string_view>

namespace brm
{
/** The parameter facts of one engine (EngineId order), in creation order; empty outside 0..15. */
std::span<const ParamInfo> engineParamInfos(int engine);

/** The engine parameter with this ID, or nullptr. */
const ParamInfo* findEngineParam(std::string_view id);
} // namespace brm
