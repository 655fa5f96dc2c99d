#pragma once

// Conversions from denormalised parameter values to engine record fields, and the
// contract every engine class follows so the engine host can drive it without virtuals.
//
//   struct XParams { ... };            // float / int fields only (compared bytewise); last field is width
//   class XEngine {
//   public:
//       using Params = XParams;
//       static constexpr bool kHasOwnLookahead = ...;
//       static constexpr std::array<const char*, N> kParamIds { ... };   // record order, without "width"
//       static Params makeParams(const float* values, float widthPercent); // values in kParamIds order
//       void prepare(const Params&, double sampleRate);
//       void setParameters(const Params&);
//       void reset();
//       void process(float* left, float* right, int numSamples) noexcept;
//       float meterValueDb() const noexcept;
//       LookaheadDelay lookahead;       // only when kHasOwnLookahead
//   };

namespace engine_params
{
inline float percent(float value) noexcept { return value / 100.0f; }
inline int choiceIndex(float value) noexcept { return static_cast<int>(value); }
inline int switchOn(float value) noexcept { return value > 0.5f ? 1 : 0; }
inline float width(float widthPercent) noexcept { return widthPercent / 100.0f; }
} // namespace engine_params
