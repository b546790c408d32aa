/*
 * Holds the chain's decoders in a fixed array, of which the first g_count slots count, and beside
 * them the latest refusal text, which emptying the list leaves alone.
 */
#include "converter/imageload/decoder_chain.hpp"

#include <array>

namespace imageload {
namespace {

std::array<Decoder, k_max_decoders> g_decoders{};
int g_count = 0;
std::string g_refusal;

}  // namespace

void decoder_chain_init() { g_count = 0; }

bool register_decoder(const Decoder& decoder) {
    if (g_count >= k_max_decoders) return false;
    g_decoders[g_count++] = decoder;
    return true;
}

void note_refusal(const char* format, const char* reason) {
    g_refusal = std::string(format) + ": " + reason;
}

const std::string& last_refusal() { return g_refusal; }

void clear_refusal() { g_refusal.clear(); }

// A decoder registered later does not show in a span already taken.
std::span<const Decoder> registered_decoders() { return {g_decoders.data(), static_cast<std::size_t>(g_count)}; }

}  // namespace imageload
