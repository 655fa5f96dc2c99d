/*
 * Turns the scale point values in a turtle text into plain values by editing it line by line,
 * without a turtle parser. The text is split into lines, the line spans of parameter descriptions
 * are found first, and each span is then rewritten in place. Edits replace text within a line and
 * never add or remove lines, so the spans found at the start stay valid. The first span that
 * cannot be rewritten ends the work with an error and no text.
 */
#include "ScalePoints.h"

#include <charconv>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <vector>

namespace brm
{
namespace
{
constexpr std::string_view kMinimumKey = "lv2:minimum ";
constexpr std::string_view kMaximumKey = "lv2:maximum ";
constexpr std::string_view kValueKey = "rdf:value ";

/** A parameter's description: from its "plug:<id>" line to the line closing it with " .". */
struct Block
{
    size_t first = 0, last = 0; // line indices, inclusive
};

// Searching back from position 0 can match only at the line's start, so an indented "plug:" does
// not count.
bool startsSubject(const std::string& line) { return line.rfind("plug:", 0) == 0; }

bool closesStatement(const std::string& line)
{
    // getline leaves the "\r" of a CRLF file on the line, so it is skipped here along with blanks.
    const auto end = line.find_last_not_of(" \t\r");
    return end != std::string::npos && line[end] == '.';
}

std::optional<float> numberAfter(const std::string& line, std::string_view key)
{
    const auto at = line.find(key);
    if (at == std::string::npos)
        return std::nullopt;
    const char* start = line.c_str() + at + key.size();
    char* end = nullptr;
    const float value = std::strtof(start, &end);
    if (end == start)
        return std::nullopt;
    return value;
}

std::string formatNumber(float value)
{
    // to_chars writes the shortest text that reads back as the same float (1.0f becomes "1") and
    // no terminator, hence the pointer pair below.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    return std::string(buffer, result.ptr);
}

/** Replaces the number after rdf:value, keeping the indentation and the " ;" after it. */
void replaceValue(std::string& line, float value)
{
    // The line must contain the key: find's result is not checked here, and rewriteBlock passes
    // only lines where it matched.
    const auto start = line.find(kValueKey) + kValueKey.size();
    auto end = line.find_first_of(" \t;", start);
    if (end == std::string::npos)
        end = line.size();
    line.replace(start, end - start, formatNumber(value));
}

std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<Block> findParameterBlocks(const std::vector<std::string>& lines)
{
    std::vector<Block> blocks;
    for (size_t i = 0; i < lines.size(); ++i)
    {
        if (! startsSubject(lines[i]))
            continue;
        Block block { i, i };
        // Without a closing line, last ends up equal to lines.size(), which is why rewriteBlock
        // also checks its index against the size.
        while (block.last < lines.size() && ! closesStatement(lines[block.last]))
            ++block.last;
        blocks.push_back(block);
        i = block.last;
    }
    return blocks;
}

/** Returns false when the block has scale points but no range to place them in. */
bool rewriteBlock(std::vector<std::string>& lines, const Block& block, bool& rewritten)
{
    std::optional<float> minimum, maximum;
    std::vector<size_t> valueLines;
    for (size_t i = block.first; i <= block.last && i < lines.size(); ++i)
    {
        if (auto minimumValue = numberAfter(lines[i], kMinimumKey))
            minimum = minimumValue;
        else if (auto maximumValue = numberAfter(lines[i], kMaximumKey))
            maximum = maximumValue;
        else if (lines[i].find(kValueKey) != std::string::npos)
            valueLines.push_back(i);
    }
    rewritten = false;
    // A lone point returns false too, as steps would be 0 in the division below.
    if (valueLines.size() < 2)
        return valueLines.empty();
    if (! minimum || ! maximum)
        return false;

    // The old values are ignored and only the order of the lines counts: three points in a range
    // of 0 to 2 give steps = 2 and the values 0, 1 and 2.
    const auto steps = static_cast<float>(valueLines.size() - 1);
    for (size_t i = 0; i < valueLines.size(); ++i)
        replaceValue(lines[valueLines[i]], *minimum + (*maximum - *minimum) * static_cast<float>(i) / steps);
    rewritten = true;
    return true;
}
} // namespace

ScalePointRewrite rewriteScalePointsToPlainValues(const std::string& ttl)
{
    auto lines = splitLines(ttl);
    ScalePointRewrite result;
    for (const auto& block : findParameterBlocks(lines))
    {
        bool rewritten = false;
        if (! rewriteBlock(lines, block, rewritten))
        {
            result.error = "scale points without a range in \"" + lines[block.first] + "\"";
            return result;
        }
        result.parametersRewritten += rewritten ? 1 : 0;
    }
    for (const auto& line : lines)
        result.text += line + "\n";
    return result;
}
} // namespace brm
