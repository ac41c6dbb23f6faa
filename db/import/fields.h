// The small readers the DAT and header database parsers share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace importer {

// Writes "<source>: line <n>: <what>" to `err` (nothing when it is null).
void report(std::FILE* err, const std::string& source, std::size_t line, const std::string& what);

// A CRC-32 of one to eight hexadecimal digits, either case.
bool parseCrc(std::string_view text, std::uint32_t& crc);

// A size of decimal digits only, at most 18 of them.
bool parseSize(std::string_view text, std::uint64_t& size);

// A SHA-1 of forty hexadecimal digits, either case, as lower-case text.
bool parseSha1(std::string_view text, std::string& sha1);

// Whether `s` ends in `tail` (given in lower case), whatever the case of `s`.
bool endsWithNoCase(std::string_view s, std::string_view tail);

// The text without the UTF-8 byte order mark it may begin with.
std::string_view withoutByteOrderMark(std::string_view text);

}  // namespace importer
