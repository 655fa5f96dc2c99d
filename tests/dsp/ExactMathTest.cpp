#include "dsp/ExactMath.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

namespace brm
{
namespace
{
using exact_math::Kernel;

struct Function
{
    const char* name;
    float (*library)(float);
    void (*active)(const float*, float*, int) noexcept;
    void (*form)(Kernel, const float*, float*, int) noexcept;
};

const Function kFunctions[] {
    { "exp", [](float x) { return std::exp(x); }, exact_math::expFloats, exact_math::expFloats },
    { "log10", [](float x) { return std::log10(x); }, exact_math::log10Floats, exact_math::log10Floats },
    { "log", [](float x) { return std::log(x); }, exact_math::logFloats, exact_math::logFloats },
    { "pow10", [](float x) { return std::pow(10.0f, x); }, exact_math::pow10Floats, exact_math::pow10Floats },
};

std::uint32_t bitsOf(float x) { return std::bit_cast<std::uint32_t>(x); }

/** Every stride-th bit pattern (all signs, NaNs and subnormals among them) and the edges where
    the vector forms hand values to the library or change table entry. */
std::vector<float> checkInputs()
{
    std::vector<float> inputs;
    for (std::uint64_t bits = 0; bits < (std::uint64_t(1) << 32); bits += 4099)
        inputs.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
    const float edges[] { 0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 2.0f, 88.0f, -88.0f, 88.72283f, 88.72284f, -87.33654f,
                          -103.27893f, -103.97208f, -104.0f, std::numeric_limits<float>::min(),
                          std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::max(),
                          std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::quiet_NaN(), std::bit_cast<float>(0xffc00001u),
                          std::bit_cast<float>(0x3f330000u), std::bit_cast<float>(0x3f32ffffu), 1e-15f, 1e-30f,
                          37.9297f, 38.2308f, -37.9297f, -44.8534f, -45.1545f };
    for (const float e : edges)
        for (const float x : { std::nextafter(e, -1e30f), e, std::nextafter(e, 1e30f) })
            inputs.push_back(x);
    return inputs;
}

void expectLibraryBits(const Function& f, const std::vector<float>& inputs, const std::vector<float>& outputs)
{
    int reported = 0;
    for (size_t i = 0; i < inputs.size() && reported < 10; ++i)
        if (bitsOf(outputs[i]) != bitsOf(f.library(inputs[i])))
        {
            ADD_FAILURE() << f.name << " of 0x" << std::hex << bitsOf(inputs[i]) << " gave 0x" << bitsOf(outputs[i])
                          << ", the library 0x" << bitsOf(f.library(inputs[i]));
            ++reported;
        }
}
} // namespace

TEST(ExactMath, ActiveFormGivesTheLibrarysBitsAcrossAllFloats)
{
    const auto inputs = checkInputs();
    for (const auto& f : kFunctions)
    {
        std::vector<float> out(inputs.size());
        f.active(inputs.data(), out.data(), static_cast<int>(inputs.size()));
        expectLibraryBits(f, inputs, out);
    }
}

namespace
{
/** The active form, and the AVX2 form too where AVX-512 is active: both run the library's fused build. */
std::vector<Kernel> formsGivingTheLibrarysBits()
{
    const Kernel active = exact_math::activeKernel();
    if (active == Kernel::avx512)
        return { Kernel::avx512, Kernel::avx2Fma };
    return { active };
}
} // namespace

TEST(ExactMath, EveryCallLengthAndInPlaceCallGiveTheSameBits)
{
    // Lengths around the eight-value step, so the masked last group and the lanes handed to the
    // library meet.
    std::vector<float> inputs;
    for (int i = 0; i < 40; ++i)
        inputs.push_back(i % 7 == 3 ? -std::numeric_limits<float>::infinity() : 0.37f * float(i) - 5.0f);
    for (const Kernel kernel : formsGivingTheLibrarysBits())
        for (const auto& f : kFunctions)
            for (int length = 0; length <= 40; ++length)
            {
                SCOPED_TRACE(testing::Message() << f.name << ", form " << static_cast<int>(kernel) << ", length " << length);
                const std::vector<float> in(inputs.begin(), inputs.begin() + length);
                std::vector<float> out(in.size() + 1, 12345.0f);
                f.form(kernel, in.data(), out.data(), length);
                EXPECT_EQ(out[size_t(length)], 12345.0f) << "wrote past the end";
                out.pop_back();
                expectLibraryBits(f, in, out);
                std::vector<float> inPlace = in;
                f.form(kernel, inPlace.data(), inPlace.data(), length);
                expectLibraryBits(f, in, inPlace);
            }
}

TEST(ExactMath, TheLoadCheckCanTellTheFusedBuildFromTheUnfused)
{
    // The two builds' exp differ at these inputs and nowhere else; if a fused form did not differ
    // from the unfused one here, the load check could choose it on a machine whose library runs
    // the unfused build.
    const Kernel active = exact_math::activeKernel();
    if (active != Kernel::avx2Fma && active != Kernel::avx512)
        GTEST_SKIP() << "the processor or the library lacks the fused build";
    const std::vector<Kernel> fusedForms = active == Kernel::avx512 ? std::vector { Kernel::avx2Fma, Kernel::avx512 }
                                                                    : std::vector { Kernel::avx2Fma };
    for (const Kernel fusedForm : fusedForms)
        for (const std::uint32_t bits : { 0xc27c65d9u, 0x4202422fu })
        {
            const float x = std::bit_cast<float>(bits);
            float fused = 0.0f, unfused = 0.0f;
            exact_math::expFloats(fusedForm, &x, &fused, 1);
            exact_math::expFloats(Kernel::unfused, &x, &unfused, 1);
            EXPECT_NE(bitsOf(fused), bitsOf(unfused)) << std::hex << bits;
            EXPECT_EQ(bitsOf(fused), bitsOf(std::exp(x))) << std::hex << bits;
        }
}

TEST(ExactMath, GlibcOnX86ChoosesAVectorOrInlineForm)
{
    // Falling back to library calls keeps the bits but costs the engines their batched
    // conversions: a reproduction that stopped matching would show up only here.
#if defined(__GLIBC__) && defined(__x86_64__)
    if (std::getenv("GLIBC_TUNABLES") != nullptr)
        GTEST_SKIP() << "GLIBC_TUNABLES may pick another build of the library";
    EXPECT_NE(exact_math::activeKernel(), Kernel::libraryCalls);
#else
    GTEST_SKIP() << "only glibc's algorithm is reproduced";
#endif
}
} // namespace brm
