// Images split over numbered files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct RunContext;

// Appends the further parts of `name` (already read into the image buffer
// with `length` bytes) and returns the joined length.
std::size_t joinParts(RunContext& ctx, const std::string& name, std::size_t length);
