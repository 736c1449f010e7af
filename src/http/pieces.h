#pragma once

#include <cstddef>
#include <string_view>

namespace dlrate {

// A body reaches its counter in pieces of 1 to pieceSize bytes, however much the network or the
// gzip decoder hands over at once.
inline constexpr size_t pieceSize = 8192;

template <typename Sink> void forEachPiece(std::string_view data, Sink&& sink) {
    for (size_t at = 0; at < data.size(); at += pieceSize) sink(data.substr(at, pieceSize));
}

} // namespace dlrate
