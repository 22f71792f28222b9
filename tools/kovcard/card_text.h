// Text fields read from the card (names, stamps) as the tool shows them:
// records/card_text.h's rule, the one every tool and recovery follow.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "records/card_text.h"

namespace kovcard {

inline std::string card_text(const uint8_t* p, size_t n) { return kov::printable_card_text(p, n); }

}  // namespace kovcard
