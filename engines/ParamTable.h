#pragma once

// The one declaration of an engine's host parameters. Each engine keeps a table of rows beside
// its record; the host layout, the engine host's record mapping, the editor's page cells and the
// preset checks are all built from it. A row binds its record field by member pointer, so rows
// and fields may be reordered independently.

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <type_traits>

namespace brm
{
/** How a parameter's value is shown (the label is not part of the text). */
enum class TextStyle
{
    signedInteger, // +25, 0, -30
    integer,
    oneDecimal,
    twoDecimals,
    offOrInteger, // "Off" below 0.05
    frequency,    // 3.00k, 60.0, 5.00, 150
    time,         // 0.10, 60.0, 123
    eqFrequency,  // 7.00k, 150
    eqGain,       // +3.0, 0.0, -3.0
};

enum class RangeKind
{
    linear,      // min..max, continuous
    logarithmic, // v = min * (max / min)^p
    centred,     // linear with `centre` at the middle of the control
    choice,      // index into `choices`
};

/** Everything the host and the editor know about one engine parameter. */
struct ParamInfo
{
    const char* id;
    const char* name;
    RangeKind kind;
    float min;
    float max;
    float centre; // centred ranges only
    float defaultValue;
    const char* label;
    TextStyle text;
    std::span<const char* const> choices; // choice parameters only
    const char* cellLabel;                // caption of the parameter's knob on the engine page

    constexpr bool isChoice() const noexcept { return kind == RangeKind::choice; }
    constexpr float rangeMin() const noexcept { return isChoice() ? 0.0f : min; }
    constexpr float rangeMax() const noexcept { return isChoice() ? float(choices.size() - 1) : max; }
};

/** One table row: the parameter and how its denormalised value lands in the record. */
template <typename Record>
struct ParamRow
{
    ParamInfo info;
    void (*store)(Record& record, float value) noexcept;
};

namespace engine_params
{
inline float percent(float value) noexcept { return value / 100.0f; }
inline float unchanged(float value) noexcept { return value; }
inline int choiceIndex(float value) noexcept { return static_cast<int>(value); }
inline float width(float widthPercent) noexcept { return widthPercent / 100.0f; }

template <typename Enum>
Enum choice(float value) noexcept
{
    return static_cast<Enum>(choiceIndex(value));
}

template <typename Enum>
constexpr int indexOf(Enum value) noexcept
{
    return static_cast<int>(value);
}

/** The choice held to first..last: a record filled by hand can carry any index. */
template <typename Enum>
constexpr Enum clampedChoice(Enum value, Enum last) noexcept
{
    return static_cast<Enum>(std::clamp(indexOf(value), 0, indexOf(last)));
}

template <typename Member>
struct MemberOf;
template <typename Record, typename Field>
struct MemberOf<Field Record::*>
{
    using RecordType = Record;
    using FieldType = Field;
};

template <auto Member, auto Convert>
void storeField(typename MemberOf<decltype(Member)>::RecordType& record, float value) noexcept
{
    record.*Member = Convert(value);
}

/** A row whose value reaches `Member` through `Convert`. */
template <auto Member, auto Convert>
constexpr ParamRow<typename MemberOf<decltype(Member)>::RecordType> bind(ParamInfo info) noexcept
{
    using Field = typename MemberOf<decltype(Member)>::FieldType;
    static_assert(std::is_same_v<decltype(Convert(0.0f)), Field>, "the conversion must yield the field's type");
    return { info, &storeField<Member, Convert> };
}

constexpr ParamInfo lin(const char* id, const char* name, float min, float max, float def, const char* label,
                        TextStyle text, const char* cell) noexcept
{
    return { id, name, RangeKind::linear, min, max, 0.0f, def, label, text, {}, cell };
}

constexpr ParamInfo log(const char* id, const char* name, float min, float max, float def, const char* label,
                        TextStyle text, const char* cell) noexcept
{
    return { id, name, RangeKind::logarithmic, min, max, 0.0f, def, label, text, {}, cell };
}

constexpr ParamInfo centre(const char* id, const char* name, float min, float max, float mid, float def,
                           const char* label, TextStyle text, const char* cell) noexcept
{
    return { id, name, RangeKind::centred, min, max, mid, def, label, text, {}, cell };
}

constexpr ParamInfo choice(const char* id, const char* name, std::span<const char* const> choices, int def,
                           const char* cell) noexcept
{
    return { id, name, RangeKind::choice, 0.0f, 0.0f, 0.0f, float(def), "", TextStyle::integer, choices, cell };
}

/** The record for values given in table order, plus the global width in percent. */
template <typename Record, std::size_t N>
Record recordFromValues(const std::array<ParamRow<Record>, N>& table, const float* values, float widthPercent) noexcept
{
    Record record {};
    for (std::size_t i = 0; i < N; ++i)
        table[i].store(record, values[i]);
    record.width = width(widthPercent);
    return record;
}

/** The record every parameter at its default produces. */
template <typename Record, std::size_t N>
Record defaultRecord(const std::array<ParamRow<Record>, N>& table, float widthPercent = 100.0f) noexcept
{
    std::array<float, N> values {};
    for (std::size_t i = 0; i < N; ++i)
        values[i] = table[i].info.defaultValue;
    return recordFromValues(table, values.data(), widthPercent);
}

template <typename Record, std::size_t N>
constexpr bool idsAreUnique(const std::array<ParamRow<Record>, N>& table) noexcept
{
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = i + 1; j < N; ++j)
            if (std::string_view(table[i].info.id) == table[j].info.id)
                return false;
    return true;
}
} // namespace engine_params
} // namespace brm
