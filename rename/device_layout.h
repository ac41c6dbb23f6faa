// The layout of a copy written for a device: the range folders a folder of
// too many images is split into, and file names a device's file system
// holds (FAT: names compared without case, Windows' forbidden characters and
// reserved names, a longest name). Pure functions of the names: the caller
// passes every name the catalogue wants in one folder, in catalogue order,
// so that the result does not shift with the images at hand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The range folder each of `names` goes to when the folder may hold at most
// `limit` image files: "" for all when they fit (or `limit` is 0), else a
// folder named by the first and last key of the names it holds ("A-C", "D",
// "E-G"). A name's first key is its first letter in upper case, or '#' for a
// name that does not begin with an ASCII letter; '#' is a range of its own.
// A letter (or '#') whose names alone pass the limit is cut by its further
// characters instead ("Sa-Sh", "Si", "#1-#9"), each further key a letter in
// lower case, a digit, or '#' for any other character (or the name's end);
// a '#' that ends a label is left out of it ("S-Si": from "S.C.A.T." on).
// Consecutive keys are packed into one range while it holds at most `limit`
// names. Names that no character tells apart stay in one range even when it
// passes the limit. Every range holds at least one name.
std::vector<std::string> rangeFolders(const std::vector<std::string>& names, std::uint32_t limit);

// The file name of each image of one folder on the device: the name (UTF-8)
// followed by `extension`. Characters Windows cannot hold (<>:"/\|?* and
// control characters) become '_'; a name whose part before the first dot is
// a reserved device name (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, ...) gets
// '_' after that part. With `nameMax` (0: no limit) the whole file name,
// extension included, is at most that many code points: a longer name is cut
// at a character, then trailing dots and spaces are trimmed. Names that then
// meet, compared without case as FAT compares them, get " ~2", " ~3" (the
// first in the list keeps its name), cut to stay within the limit and never
// taking a name another image has.
std::vector<std::string> deviceFileNames(const std::vector<std::string>& names, std::uint32_t nameMax,
                                         const std::string& extension = ".nes");

// A rule folder ("Puzzle/Tetris/", separated by '/' or '\\') as the device's
// file system holds it: each folder of the path with the characters Windows
// cannot hold made '_', trailing dots and spaces trimmed, and '_' after a
// reserved device name, as in file names; empty and "." levels are left
// out. With `nameMax` (0: no limit) each folder's name is at most that many
// code points, cut as file names are cut (folders that then meet are one
// folder on the device). The folders are joined by `separator`, ending in
// it; "" when none is left.
std::string deviceFolderPath(const std::string& folder, char separator, std::uint32_t nameMax = 0);

// A name or path as FAT compares it (every character in upper case, for
// ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic): two names with the
// same key are one name on the device.
std::u32string fatComparable(const std::string& name);
