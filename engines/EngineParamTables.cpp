/*
 * Copies the engines' compile-time parameter rows into lists of ParamInfo and answers lookups by
 * engine number or by ID. Both lookups read the same lists through allInfos, so the spans and
 * pointers they return stay valid until static destruction.
 */
#include "engines/EngineParamTables.h"

#include "engines/EngineList.h"

#include <vector>

namespace brm
{
namespace
{
template <typename Engine>
std::vector<ParamInfo> infosOf()
{
    std::vector<ParamInfo> infos;
    for (const auto& row : Engine::kParamTable)
        infos.push_back(row.info);
    return infos;
}

const std::array<std::vector<ParamInfo>, kNumEngines>& allInfos()
{
    // Built once, on the first call, which allocates; the language makes that initialisation
    // thread-safe.
    static const auto infos = []<std::size_t... I>(std::index_sequence<I...>)
    {
        return std::array<std::vector<ParamInfo>, kNumEngines> { infosOf<std::tuple_element_t<I, EngineTypes>>()... };
    }
    (std::make_index_sequence<kNumEngines>());
    return infos;
}
} // namespace

std::span<const ParamInfo> engineParamInfos(int engine)
{
    if (engine < 0 || engine >= kNumEngines)
        return {};
    return allInfos()[static_cast<std::size_t>(engine)];
}

const ParamInfo* findEngineParam(std::string_view id)
{
    for (const auto& infos : allInfos())
        for (const auto& info : infos)
            if (id == info.id)
                return &info;
    return nullptr;
}
} // namespace brm
