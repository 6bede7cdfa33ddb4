// The simulated television's frame reader fed arbitrary bytes in arbitrary pieces: how the bytes
// are cut into reads must not change what it finds, its memory stays bounded, and every frame it
// finds gets a reply that the controller could hold.

#include <string>
#include <vector>

#include "FuzzInput.h"
#include "Television.h"

namespace {

bool Printable(const std::string& text) {
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and fail the first comparison;
        // where it is unsigned, they fail the second.
        if (c < 0x20 || c > 0x7E) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    tvsim::FrameReader pieces;
    std::vector<tvsim::FrameReader::Item> found;
    std::string whole;
    while (!input.empty()) {
        // The length byte comes from the input itself: 02 41 42 gives the piece "AB". Reading it
        // uses up one byte, so the loop ends even when the pieces are empty, and a length past the
        // end gives a shorter piece.
        const std::string_view piece = input.take(input.byte());
        whole += piece;
        for (auto& item : pieces.feed(piece)) {
            found.push_back(std::move(item));
        }
        fuzz::Check(pieces.pending() < tvsim::FrameReader::kMaxLine, "line grew unbounded");
    }

    tvsim::FrameReader once;
    const std::vector<tvsim::FrameReader::Item> foundOnce = once.feed(whole);
    // Equal counts must be settled first, since the loop indexes both lists with the same i.
    fuzz::Check(found.size() == foundOnce.size(), "the cut of the reads changed the items");
    for (std::size_t i = 0; i < found.size(); ++i) {
        fuzz::Check(found[i].frame == foundOnce[i].frame && found[i].bytes == foundOnce[i].bytes,
                    "the cut of the reads changed the items");
    }
    fuzz::Check(pieces.pending() == once.pending(), "the cut of the reads changed what waits");

    // One television answers all the items, so each frame meets the state that earlier ones left.
    tvsim::Television tv;
    for (const auto& item : found) {
        const std::string& bytes = item.bytes;
        // The checks below rely on a non-empty item: back() and size() - 1 need at least one byte.
        fuzz::Check(!bytes.empty() && bytes.size() <= tvsim::FrameReader::kMaxLine,
                    "item size out of range");
        // With no CR, find gives npos, the largest value, which passes too. In a five-byte item
        // only index 4 or npos passes.
        fuzz::Check(bytes.find(tvsim::kCr) >= bytes.size() - 1, "a CR inside an item");
        fuzz::Check(Printable(tvsim::escapeBytes(bytes)), "the log shows raw bytes");
        if (!item.frame) {
            // Junk may end in a CR or have a frame's length, but not both.
            fuzz::Check(bytes.back() != tvsim::kCr || bytes.size() != tvsim::kFrameSize,
                        "a frame taken for junk");
            continue;
        }
        fuzz::Check(bytes.size() == tvsim::kFrameSize && bytes.back() == tvsim::kCr,
                    "a malformed frame");
        const std::string reply = tv.answer(bytes);
        fuzz::Check(!reply.empty() && reply.size() <= 4 && reply.back() == tvsim::kCr,
                    "a reply the controller cannot hold");
        const tvsim::State& state = tv.state();
        fuzz::Check(state.volume >= 0 && state.volume <= 60, "volume out of range");
        fuzz::Check(state.power == 0 || state.power == 1, "power out of range");
        fuzz::Check(state.offTimer >= 0 && state.offTimer <= 5, "off-timer out of range");
    }
    return 0;
}
