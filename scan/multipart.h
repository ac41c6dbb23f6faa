// Images split over numbered files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct RunContext;
struct Candidate;

// Appends the further parts of the plain file `first` (already read into
// the image buffer with `length` bytes) and returns the joined length.
std::size_t joinParts(RunContext& ctx, const Candidate& first, std::size_t length);
