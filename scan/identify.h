// Image identification: the size window, the magic and the identity CRC
// of one candidate, handed to the consumer of the mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "scan/image.h"

struct RunContext;
struct Candidate;

// True when `name` is read as the first part of a split image, further
// parts joined behind it (list and scan modes only).
bool joinsParts(const RunContext& ctx, const std::string& name);

// Reads (unless its bytes are already in hand), checks and identifies one
// image, and hands it on by mode. The identity CRC when the image was
// handed on, nothing when it was reported and skipped.
std::optional<std::uint32_t> identifyImage(RunContext& ctx, Candidate candidate);
