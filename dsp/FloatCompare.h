#pragma once

// Exact comparison of floating-point values, for the places where exact is meant: a smoother
// that has arrived, a parameter that has not changed since the last design, a stored value
// read back. Spelled out so that the compiler's float-equality warning keeps flagging the
// comparisons that are not meant.

#if defined(__clang__) || defined(__GNUC__)
 #pragma GCC diagnostic push
 #pragma GCC diagnostic ignored "-Wfloat-equal"
#endif

namespace brm
{
template <typename Type>
constexpr bool exactlyEqual(Type a, Type b) noexcept
{
    return a == b;
}
} // namespace brm

#if defined(__clang__) || defined(__GNUC__)
 #pragma GCC diagnostic pop
#endif
