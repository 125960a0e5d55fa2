// The byte that ends every message in both directions. Clients may follow it
// with 0x00 or another 0x08; the receiving side treats those as filler.
#pragma once

constexpr char kMessageEnd = '\x08';
