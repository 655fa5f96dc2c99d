#pragma once

// The one way engine tests build a parameter record from panel values: through the engine's own
// parameter table, with the conversions the engine host applies.

#include "engines/ParamTable.h"

#include <array>

namespace brm
{
namespace engine_test
{
/** The record for panel values in table order and the global width in percent. */
template <typename Engine>
typename Engine::Params panel(const std::array<float, Engine::kParamTable.size()>& values, float widthPercent = 100.0f)
{
    return engine_params::recordFromValues(Engine::kParamTable, values.data(), widthPercent);
}

/** Sets a choice field from an index or a choice constant, whether the field is an int or an
    enum. */
template <typename Field, typename Choice>
void setChoice(Field& field, Choice choice)
{
    field = static_cast<Field>(choice);
}
} // namespace engine_test
} // namespace brm
