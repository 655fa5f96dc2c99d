#pragma once

// The other plug-ins we measure against, and which of them is each engine's closest peer.

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace brm
{
struct Peer
{
    std::string name;
    std::string bundle; // folder name under the LV2 directory
    std::string uri;
    std::string activeLabel;                                   // what the active setting does, for the table
    std::vector<std::pair<std::string, float>> activeControls; // control port symbol, value
    bool closestPeer; // false: a further reference, printed but paired with no engine
};

const std::vector<Peer>& peerTable();

/** The closest peer's name for each engine, in EngineId order. */
const std::array<const char*, 16>& closestPeerOfEngine();
} // namespace brm
