#pragma once

#include <array>
#include <cmath>
#include <cstdlib>

namespace brm
{
/** The sizes the editor offers, as percentages of its 920 x 520 design. */
namespace editor_scale
{
inline constexpr std::array<int, 5> kSizePercents { 75, 100, 125, 150, 200 };
inline constexpr int kDefaultPercent = 100;
inline constexpr int kSmallestPercent = kSizePercents.front();
inline constexpr int kLargestPercent = kSizePercents.back();

inline bool isSizeChoice(int percent)
{
    for (int choice : kSizePercents)
        if (choice == percent)
            return true;
    return false;
}

/** The offered size closest to a scale factor (1.0 = 100 %); the smaller one on a tie. */
inline int nearestSizePercent(float scale)
{
    if (! std::isfinite(scale) || scale <= 0.0f)
        return kDefaultPercent;
    const float wanted = scale * 100.0f;
    int best = kSizePercents.front();
    for (int choice : kSizePercents)
        if (std::abs(static_cast<float>(choice) - wanted) < std::abs(static_cast<float>(best) - wanted))
            best = choice;
    return best;
}

/** Index of a percentage in kSizePercents, -1 when it is not offered. */
inline int sizeChoiceIndex(int percent)
{
    for (size_t i = 0; i < kSizePercents.size(); ++i)
        if (kSizePercents[i] == percent)
            return static_cast<int>(i);
    return -1;
}
} // namespace editor_scale
} // namespace brm
