// Corrects the scale points of a built LV2 bundle's dsp.ttl in place (see ScalePoints.h).
// Run after JUCE has written the bundle's turtle files.

#include "ScalePoints.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace brm
{
namespace
{
bool readFile(const std::filesystem::path& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (! in)
        return false;
    std::ostringstream content;
    content << in.rdbuf();
    text = content.str();
    return true;
}

/** Writes beside the target and renames, so an interrupted build never leaves half a manifest. */
bool replaceFile(const std::filesystem::path& path, const std::string& text)
{
    auto temporary = path;
    temporary += ".partial";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (! out)
            return false;
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    return ! error;
}
} // namespace
} // namespace brm

int main(int argc, char** argv)
{
    using namespace brm;
    if (argc != 2)
    {
        std::cerr << "usage: kettleburn-lv2-scale-points <bundle>/dsp.ttl\n";
        return 2;
    }
    const std::filesystem::path path = argv[1];
    std::string ttl;
    if (! readFile(path, ttl))
    {
        std::cerr << "cannot read " << path << "\n";
        return 1;
    }
    const auto result = rewriteScalePointsToPlainValues(ttl);
    if (! result.error.empty())
    {
        std::cerr << path << ": " << result.error << "\n";
        return 1;
    }
    // A bundle with choices but no scale points means the generator changed its format.
    if (result.parametersRewritten == 0)
    {
        std::cerr << path << ": no parameter scale points found\n";
        return 1;
    }
    if (! replaceFile(path, result.text))
    {
        std::cerr << "cannot write " << path << "\n";
        return 1;
    }
    std::cout << "Scale points of " << result.parametersRewritten << " parameters in plain values: " << path << "\n";
    return 0;
}
